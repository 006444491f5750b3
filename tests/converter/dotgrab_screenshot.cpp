// SPDX-License-Identifier: GPL-2.0-or-later
// Saves a picture of the "Picture analyzer" dialog as it appears on screen, after loading
// PICTURE when one is given.
// Run by hand (scripts/make-screenshot.sh does this):
//   QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/dotgrab_screenshot docs/dotgrab.png [PICTURE]

#include <converter/converter_dlg.h>

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: dotgrab_screenshot OUTPUT.png [PICTURE]\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dotgrab"));
    converter::CConverterDlg dialog;
    if (argc == 3) {
        dialog.loadPicture(QString::fromLocal8Bit(argv[2]));
    }
    dialog.show();
    int status = 1;
    // Let the window be mapped and painted once before taking it.
    QTimer::singleShot(500, &dialog, [&] {
        status = dialog.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
        dialog.accept();
    });
    app.exec();
    return status;
}
