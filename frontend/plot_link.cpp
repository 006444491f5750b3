// SPDX-License-Identifier: GPL-2.0-or-later
#include <frontend/plot_link.h>

#include <frontend/interface.h>
#include <measure/value_rule.h>
#include <plot/plot_window.h>

#include <QPoint>

#include <memory>

void linkPlotWindow(TForm1& form, PlotWindow& plot) {
    plot.setAttribute(Qt::WA_QuitOnClose, false);
    // Whether the click that is ending brought a report; runFinished comes before runEnded.
    auto reported = std::make_shared<bool>(false);
    QObject::connect(&form, &TForm1::runFinished, &plot,
                     [&form, &plot, reported](const QStringList& lines, const QString& source,
                                              const QString& pointFile, const QString& epsilon) {
                         *reported = true;
                         if (!plot.setReport(lines, source)) {
                             return; // the plot has cleared itself and says why
                         }
                         // The engine's own epsilon, read from the text as it read it.
                         plot.measure(pointFile, measure::readValue(epsilon.toStdString()));
                         if (!plot.isVisible()) {
                             plot.move(form.frameGeometry().topRight() + QPoint(8, 0));
                         }
                         plot.show();
                         plot.raise();
                     });
    // A click that ends without a report (no engine, no report file, a picture that
    // cannot be read) leaves nothing that the old plot could be taken for.
    QObject::connect(&form, &TForm1::runEnded, &plot, [&plot, reported] {
        if (!*reported) {
            plot.clearReport();
        }
        *reported = false;
    });
}
