// SPDX-License-Identifier: GPL-2.0-or-later
// Takes the README's pictures of the plot window's states through the form, for the
// documentation. Not a test. Run from the repository root, under an X server
// (scripts/make-screenshot.sh):
//   grab_plot_states ENGINE DOTGRAB POINT-FILE OUT-DIR
// writes OUT-DIR/plot-export-800x600.png (the PNG export at 800 x 600 after a good run on
// POINT-FILE), plot-failed.png (after a run on a truncated PNG) and
// plot-mask-not-white.png and plot-mask-preview.png (a grey photograph, made here, under
// "not white" and under a grey threshold).
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <frontend/interface.h>
#include <frontend/plot_link.h>
#include <measure/pixel_rules.h>
#include <plot/plot_window.h>

namespace {

// A grey photograph as far as its pixels go: light and shade from soft blobs over a slope,
// fine grain, grey 30-235 and never white, so that "not white" counts every pixel.
QImage greyPhotograph(int width, int height) {
    QImage image(width, height, QImage::Format_Grayscale8);
    uint32_t grain = 2024;
    struct Blob {
        double x, y, spread, light;
    };
    const Blob blobs[] = {
        {0.28, 0.35, 0.025, 0.45}, {0.7, 0.62, 0.04, -0.35}, {0.55, 0.2, 0.01, 0.3}, {0.2, 0.8, 0.015, -0.3}};
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            double light = 0.3 + 0.35 * u + 0.1 * std::sin(9 * u + 4 * v);
            for (const Blob& b : blobs)
                light += b.light * std::exp(-((u - b.x) * (u - b.x) + (v - b.y) * (v - b.y)) / b.spread);
            grain = grain * 1664525u + 1013904223u;
            light += ((grain >> 24) / 255.0 - 0.5) * 0.1;
            line[x] = static_cast<uchar>(std::clamp(30 + light * 200, 30.0, 235.0));
        }
    }
    return image;
}

// Runs the event loop until signal comes from sender, at most a minute.
template <typename Sender, typename Signal> bool waitFor(Sender* sender, Signal signal) {
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, [&] { loop.exit(1); });
    QObject::connect(sender, signal, &loop, [&] { loop.exit(0); });
    return loop.exec() == 0;
}

void settle() {
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: grab_plot_states ENGINE DOTGRAB POINT-FILE OUT-DIR\n");
        return 2;
    }
    const QDir out(QFileInfo(args.at(4)).absoluteFilePath());
    const QString engine = QFileInfo(args.at(1)).absoluteFilePath();
    const QString converter = QFileInfo(args.at(2)).absoluteFilePath();
    // The files are run by their names in a folder of their own, as a user picks them there:
    // the pictures show no scratch folder.
    QTemporaryDir scratch;
    const QString points = QFileInfo(args.at(3)).fileName();
    if (!QFile::copy(args.at(3), scratch.filePath(points)) || !QDir::setCurrent(scratch.path()))
        return 1;
    const QString photo = QStringLiteral("zdjecie.png");
    const QString truncated = QStringLiteral("uciete.png");
    if (!greyPhotograph(480, 360).save(photo))
        return 1;
    {
        QFile whole(photo), half(truncated);
        if (!whole.open(QIODevice::ReadOnly) || !half.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray bytes = whole.readAll();
        half.write(bytes.left(bytes.size() / 2));
    }

    TForm1 form;
    PlotWindow plot;
    linkPlotWindow(form, plot);
    form.setEnginePath(engine);
    form.setConverterPath(converter);
    form.Edit1->setText(QStringLiteral("1"));
    form.show();
    settle();
    bool ok = true;
    const auto run = [&](const QString& file) {
        form.OpenFile->setText(file);
        QMetaObject::invokeMethod(form.Button1, &QPushButton::click, Qt::QueuedConnection);
        ok = waitFor(&form, &TForm1::runEnded) && ok;
        if (plot.isMeasuring())
            ok = waitFor(&plot, &PlotWindow::measurementEnded) && ok;
        settle();
    };
    const auto grab = [&](const char* name) {
        ok = plot.grab().save(out.filePath(QString::fromLatin1(name))) && ok;
    };

    run(points);
    ok = plot.savePng(out.filePath(QStringLiteral("plot-export-800x600.png")), QSize(800, 600)) && ok;

    plot.resize(1000, 720);
    run(truncated);
    grab("plot-failed.png");

    run(photo);
    grab("plot-mask-not-white.png");
    plot.setPixelChoice({measure::PixelRule::Threshold, 110, false});
    ok = waitFor(&plot, &PlotWindow::measurementEnded) && ok;
    settle();
    grab("plot-mask-preview.png");
    return ok ? 0 : 1;
}
