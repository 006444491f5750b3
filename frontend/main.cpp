// dimform: the window that runs the dimension engine on a point file. One argument names
// the point file to start with (how a desktop opens a file with it); --engine-path prints
// the engine a run would start and ends, so that an installation can be checked.
#include <cstdio>
#include <cstring>
#include <exception>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>

#include <frontend/engine_runner.h>
#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <plot/plot_window.h>

int main(int argc, char* argv[]) {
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
