// SPDX-License-Identifier: GPL-2.0-or-later
// boxdim: pictures or point files to box-counting dimensions in one command.
#include <boxdim/app.h>

#include <decoder/decoder.h>
#include <metafile_player/svg_raster.h>
#include <platform/atomic_file.h>

#include <iostream>
#include <optional>
#include <unistd.h>

int main(int argc, char** argv) {
    // A closed standard output stays a failing one: no file opened later takes its number.
    platform::holdClosedStandardStreams();
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The EMF player draws text only when a QGuiApplication exists, and dotgrab always has
    // one; so that boxdim counts the same pixels, it has one made too, on Qt's offscreen
    // platform (no display needed), but only when an argument names an EMF file: loading
    // Qt costs time that a run over other pictures should not pay.
    bool anyEmf = false;
    for (const std::string& a : args) {
        anyEmf = anyEmf || decoder::formatFromPath(a) == decoder::Format::Emf;
    }
    std::optional<player::TextSupport> text;
    if (anyEmf) {
        text.emplace(argv[0]);
    }
    // Results go out through a stream that keeps the reason of a failed write.
    platform::DescriptorOutput out(STDOUT_FILENO);
    const int status = boxdim::runBoxdim(args, out, std::cerr, ::isatty(STDERR_FILENO) == 1);
    if (out.error() != 0) {
        return status; // already reported
    }
    // Some file systems report a failed write only when the file is closed.
    if (const int error = platform::closeStandardOutput()) {
        boxdim::writeOutputError(std::cerr, platform::errorText(error));
        return status == 0 ? 1 : status;
    }
    return status;
}
