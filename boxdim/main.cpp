// boxdim: pictures or point files to box-counting dimensions in one command.
#include <boxdim/app.h>

#include <decoder/decoder.h>

#include <QGuiApplication>

#include <iostream>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The EMF player draws text only when a QGuiApplication exists, and dotgrab always has
    // one; so that boxdim counts the same pixels, it makes one too, on Qt's offscreen
    // platform (no display needed), but only when an argument names an EMF file: starting
    // Qt costs time that a run over other pictures should not pay.
    bool anyEmf = false;
    for (const std::string& a : args) {
        anyEmf = anyEmf || decoder::formatFromPath(a) == decoder::Format::Emf;
    }
    std::unique_ptr<QGuiApplication> application;
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    char* qtArgv[] = {argv[0], platformOption, platformName, nullptr};
    int qtArgc = 3;
    if (anyEmf) {
        // Qt's notes about the platform would mix with boxdim's own messages.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        application = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
    }
    return boxdim::runBoxdim(args, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
}
