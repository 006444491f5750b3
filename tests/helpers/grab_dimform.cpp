// SPDX-License-Identifier: GPL-2.0-or-later
// Takes the picture of the dimform window after a run, for the documentation.
// Not a test. Run from the repository root, under an X server (scripts/make-screenshot.sh):
//   xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" env QT_QPA_PLATFORM=xcb
//     build/tests/helpers/grab_dimform build/bin/main samples/sierpinski-256.txt 1 docs/dimform.png
//     [docs/dimform-plot.png [docs/plot-window.png [docs/plot-export.png]]]
// With a fifth argument it also saves the form beside its log-log plot window; with a sixth,
// the plot window alone at 900 x 720; with a seventh, the plot's PNG export.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <plot/plot_window.h>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 5 || args.size() > 8) {
        std::fprintf(stderr, "usage: grab_dimform ENGINE POINT-FILE EPSILON OUT.png [PLOT-OUT.png "
                             "[PLOT-LARGE.png [EXPORT.png]]]\n");
        return 2;
    }
    TForm1 form;
    PlotWindow plot;
    linkPlotWindow(form, plot);
    form.setEnginePath(args.at(1));
    // A picture is converted by the dotgrab beside the engine (both in build/bin).
    form.setConverterPath(QFileInfo(args.at(1)).dir().filePath(QStringLiteral("dotgrab")));
    form.OpenFile->setText(args.at(2));
    form.Edit1->setText(args.at(3));
    form.show();

    int status = 1;
    const auto grabAll = [&] {
        // Let the memo lay out and scroll before the picture is taken.
        QTimer::singleShot(300, &form, [&] {
            status = form.grab().save(args.at(4)) ? 0 : 1;
            if (args.size() >= 6) {
                const QPixmap left = form.grab();
                const QPixmap right = plot.grab();
                QImage both(left.width() + 8 + right.width(), std::max(left.height(), right.height()),
                            QImage::Format_RGB32);
                both.fill(Qt::darkGray);
                QPainter painter(&both);
                painter.drawPixmap(0, 0, left);
                painter.drawPixmap(left.width() + 8, 0, right);
                painter.end();
                status = (status == 0 && both.save(args.at(5))) ? 0 : 1;
            }
            if (args.size() < 7) {
                QApplication::quit();
                return;
            }
            plot.resize(900, 720);
            QTimer::singleShot(300, &form, [&] {
                status = (status == 0 && plot.grab().save(args.at(6))) ? 0 : 1;
                if (args.size() == 8) {
                    status = (status == 0 && plot.savePng(args.at(7))) ? 0 : 1;
                }
                QApplication::quit();
            });
        });
    };
    // The pictures show the plot window's own measurement, once it has ended.
    QObject::connect(&form, &TForm1::runEnded, &form, [&] {
        if (plot.isMeasuring()) {
            QObject::connect(&plot, &PlotWindow::measurementEnded, &form, grabAll, Qt::SingleShotConnection);
        } else {
            grabAll();
        }
    });
    QTimer::singleShot(300, &form, [&] { form.Button1->click(); });
    QApplication::exec();
    return status;
}
