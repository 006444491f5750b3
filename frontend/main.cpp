// dimform: the window that runs the dimension engine on a point file.
#include <exception>

#include <QApplication>
#include <QMessageBox>

#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <plot/plot_window.h>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // The form is Polish, so Qt's own dialogs and buttons are too; without Qt's translation
    // they stay in English.
    frontend::installQtPolish();
    try {
        TForm1 form;
        PlotWindow plot;
        linkPlotWindow(form, plot);
        form.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, QStringLiteral("dimform"), QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
