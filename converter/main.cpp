// dotgrab: with no arguments the "Picture analyzer" dialog; with one picture the dialog
// with that picture loaded (how a desktop opens a picture with it); with a picture and a
// point file the same conversion without a window.

#include <converter/batch.h>
#include <converter/converter_app.h>
#include <converter/converter_dlg.h>

#include <QFile>
#include <QGuiApplication>

#include <functional>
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
    if (argc > 2) {
        std::cerr << converter::kBatchUsage << '\n';
        return 2;
    }
    // Taken before Qt reads its own options out of argv.
    const QString picture = argc == 2 ? QFile::decodeName(argv[1]) : QString();
    converter::CConverterApp app(argc, argv);
    if (picture.isEmpty()) {
        return app.InitInstance();
    }
    // The dialog's own "Load picture", answered with the given file; a picture it cannot
    // read gets the same message box.
    converter::CConverterDlg dialog;
    const std::function<QString()> askUser = dialog.m_askPicturePath;
    dialog.m_askPicturePath = [&picture] { return picture; };
    dialog.OnLoadPicture();
    dialog.m_askPicturePath = askUser;
    dialog.exec();
    return 0;
}
