// boxdim: pictures or point files to box-counting dimensions in one command.
#include <boxdim/app.h>

#include <decoder/decoder.h>
#include <metafile_player/svg_raster.h>

#include <iostream>
#include <optional>
#include <unistd.h>

int main(int argc, char** argv) {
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
    return boxdim::runBoxdim(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
