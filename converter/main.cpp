// SPDX-License-Identifier: GPL-2.0-or-later
// dotgrab: with no arguments the "Picture analyzer" dialog; with one picture the dialog
// with that picture loaded (how a desktop opens a picture with it); with a picture and a
// point file the same conversion without a window. --help and --version (and any other
// option, refused) are answered on the terminal by Qt's command line parser, no window.

#include <converter/batch.h>
#include <converter/converter_app.h>
#include <converter/converter_dlg.h>
#include <minkowski/version.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>

#include <functional>
#include <iostream>

namespace {

// A lone argument that starts with '-' is an option: --help and --version print and end
// the program with status 0, anything else is refused with status 1. Only a lone "-" falls
// through (the dialog, asked to load it, says it cannot). The two arguments of batch mode
// never come here, so a picture's name is never read as an option there.
void answerOption(int argc, char* argv[]) {
    const QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dotgrab"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(minkowski::kVersion));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Picture analyzer: every pixel of a picture that is not pure white becomes a\n"
                       "point (column, row) of a point file. With no PICTURE, the dialog; with a\n"
                       "PICTURE, the dialog with it loaded; with a POINTFILE too, the conversion\n"
                       "without a window."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PICTURE"), QStringLiteral("the picture to load"),
                                 QStringLiteral("[PICTURE"));
    parser.addPositionalArgument(QStringLiteral("POINTFILE"),
                                 QStringLiteral("where to write its points, without a window"),
                                 QStringLiteral("[POINTFILE]]"));
    parser.process(core);
}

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
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
        answerOption(argc, argv);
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
