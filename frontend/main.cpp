// SPDX-License-Identifier: GPL-2.0-or-later
// dimform: the window that runs the dimension engine on a point file. One argument names
// the point file to start with (how a desktop opens a file with it); --engine-path prints
// the engine a run would start and ends, so that an installation can be checked. --help and
// --version are answered on the terminal by Qt's command line parser, no window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>

#include <frontend/engine_runner.h>
#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <minkowski/version.h>
#include <plot/plot_window.h>

namespace {

// The first of Qt's spellings of the options that print and end (QCommandLineParser's help
// and version), or null. The window's other arguments may be Qt's own (-platform NAME),
// which only QApplication knows: they are left alone.
const char* helpOrVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return argv[i];
            }
        }
    }
    return nullptr;
}

// Prints the help or the version and ends the program with status 0.
[[noreturn]] void answerHelpOrVersion(int argc, char* argv[], const char* option) {
    const QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dimform"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(minkowski::kVersion));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Wymiar Minkowskiego: the window that runs the dimension engine on a point\n"
                       "file (or a picture, turned into points) and plots its passes."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(QStringLiteral("engine-path"),
                                        QStringLiteral("Print the engine a run would start, and end.")));
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("the point file or picture to start with"),
                                 QStringLiteral("[FILE]"));
    parser.process(QStringList{QCoreApplication::arguments().constFirst(), QString::fromLatin1(option)});
    std::exit(0); // process() has printed and ended; not reached
}

} // namespace

int main(int argc, char* argv[]) {
    if (const char* option = helpOrVersion(argc, argv)) {
        answerHelpOrVersion(argc, argv, option);
    }
    if (argc == 2 && std::strcmp(argv[1], "--engine-path") == 0) {
        const QCoreApplication core(argc, argv);
        const QString engine = EngineRunner::locateEngine(QCoreApplication::applicationDirPath());
        if (engine.isEmpty()) {
            std::fputs("dimform: no engine found\n", stderr);
            return 1;
        }
        std::puts(QFile::encodeName(engine).constData());
        return 0;
    }
    // Taken before Qt reads its own options out of argv.
    const QString pointFile = argc == 2 && argv[1][0] != '-' ? QFile::decodeName(argv[1]) : QString();
    QApplication application(argc, argv);
    // The form is Polish, so Qt's own dialogs and buttons are too; without Qt's translation
    // they stay in English.
    frontend::installQtPolish();
    try {
        TForm1 form;
        if (!pointFile.isEmpty()) {
            form.chooseFile(QDir::current().absoluteFilePath(pointFile));
        }
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("dimform"), QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
