#include <frontend/plot_link.h>

#include <frontend/interface.h>
#include <plot/plot_window.h>

#include <QPoint>

void linkPlotWindow(TForm1& form, PlotWindow& plot) {
    plot.setAttribute(Qt::WA_QuitOnClose, false);
    QObject::connect(&form, &TForm1::runFinished, &plot, [&form, &plot](const QStringList& lines) {
        if (!plot.setReport(lines)) {
            return;
        }
        if (!plot.isVisible()) {
            plot.move(form.frameGeometry().topRight() + QPoint(8, 0));
        }
        plot.show();
        plot.raise();
    });
}
