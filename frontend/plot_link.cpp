// SPDX-License-Identifier: GPL-2.0-or-later
#include <frontend/plot_link.h>

#include <frontend/interface.h>
#include <measure/value_rule.h>
#include <plot/plot_window.h>

#include <QKeySequence>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QShortcut>

#include <algorithm>

#include <memory>

#include "picture_input.h"

namespace {

// Beside the form, at the size it had when last closed (else as large as it likes), but
// inside the screen's free area (a laptop's 1366 x 768 less its panels), moved left or up
// where it would cross the edge.
void placeBeside(const QWidget& form, PlotWindow& plot) {
    const QScreen* screen = form.screen();
    if (screen == nullptr) {
        plot.move(form.frameGeometry().topRight() + QPoint(8, 0));
        return;
    }
    const QRect free = screen->availableGeometry();
    // The window manager's frame and title bar, guessed until the window has one.
    const QSize frame(16, 40);
    const QSize remembered = PlotWindow::rememberedSize();
    const QSize wanted = remembered.isValid() ? remembered : plot.sizeHint();
    const QSize size = wanted.boundedTo(free.size() - frame).expandedTo(plot.minimumSizeHint());
    plot.resize(size);
    QPoint at = form.frameGeometry().topRight() + QPoint(8, 0);
    at.setX(std::max(free.left(), std::min(at.x(), free.right() + 1 - size.width() - frame.width())));
    at.setY(std::max(free.top(), std::min(at.y(), free.bottom() + 1 - size.height() - frame.height())));
    plot.move(at);
}

} // namespace

void linkPlotWindow(TForm1& form, PlotWindow& plot) {
    plot.setAttribute(Qt::WA_QuitOnClose, false);
    // Ctrl+O opens a file from the plot window too, in the form, which comes to the front.
    auto* open = new QShortcut(QKeySequence::Open, &plot);
    QObject::connect(open, &QShortcut::activated, &form, [&form] {
        form.raise();
        form.activateWindow();
        form.Button2Click();
    });
    // Whether the click that is ending brought a report; runFinished comes before runEnded.
    auto reported = std::make_shared<bool>(false);
    QObject::connect(&form, &TForm1::runFinished, &plot,
                     [&form, &plot, reported](const QStringList& lines, const QString& source,
                                              const QString& pointFile, const QString& epsilon) {
                         *reported = true;
                         if (!plot.setReport(lines, source)) {
                             return; // the plot has cleared itself and says why
                         }
                         // The engine's own epsilon, read from the text as it read it. A
                         // picture is measured itself, so that its pixel rule can change.
                         const double eps = measure::readValue(epsilon.toStdString());
                         if (source != pointFile && frontend::isPictureFile(source)) {
                             plot.measurePicture(source, pointFile, eps);
                         } else {
                             plot.measure(pointFile, eps);
                         }
                         if (!plot.isVisible()) {
                             placeBeside(form, plot);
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
