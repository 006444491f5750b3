// dotgrab: with no arguments the "Picture analyzer" dialog; with a picture and a
// point file the same conversion without a window.

#include <converter/batch.h>
#include <converter/converter_app.h>

#include <QGuiApplication>

#include <iostream>

namespace {

// The EMF player draws text only when a QGuiApplication exists (text needs the
// platform's fonts), and the dialog has one. Batch mode makes one as well, so that both
// modes give the same points, on Qt's offscreen platform, so that it still needs no
// display. The platform is named by argument, which wins over QT_QPA_PLATFORM; the
// picture and point file names never pass through Qt's argument parsing.
int runBatchOffscreen(char* program, const char* picturePath, const char* pointFilePath) {
    // Batch mode's error stream holds its own messages only (a script may read them);
    // Qt's notes about the platform, such as a missing XDG_RUNTIME_DIR, are dropped.
    // Fatal messages still end the program.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    char platformOption[] = "-platform";
    char platformName[] = "offscreen";
    char* qtArgv[] = {program, platformOption, platformName, nullptr};
    int qtArgc = 3;
    const QGuiApplication application(qtArgc, qtArgv);
    return converter::RunBatch(picturePath, pointFilePath, std::cerr);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3) {
        return runBatchOffscreen(argv[0], argv[1], argv[2]);
    }
    if (argc != 1) {
        std::cerr << converter::kBatchUsage << '\n';
        return 2;
    }
    converter::CConverterApp app(argc, argv);
    return app.InitInstance();
}
