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
    // While a run goes on, the plot is the one before it, and cannot be exported.
    QObject::connect(&form, &TForm1::runStarted, &plot, [&plot] { plot.markPrevious(); });
    // A refused epsilon starts no run: the last plot stays, titled with its own file.
    auto refused = std::make_shared<bool>(false);
    QObject::connect(&form, &TForm1::epsilonRefused, &plot, [refused] { *refused = true; });
    // A click that ends without a report (no engine, no report file, a picture that
    // cannot be read) leaves nothing that the old plot could be taken for; the chart
    // gives the form's message.
    QObject::connect(&form, &TForm1::runEnded, &plot, [&form, &plot, reported, refused] {
        if (!*reported && !*refused) {
            plot.clearReport(form.memoLines().join(QLatin1Char(' ')).trimmed());
        }
        *reported = false;
        *refused = false;
    });
}
