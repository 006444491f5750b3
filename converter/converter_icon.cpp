// SPDX-License-Identifier: GPL-2.0-or-later
#include "converter_icon.h"

#include <QImage>
#include <QPixmap>

namespace converter {

namespace {

// The 16 colours of the classic palette; the icon uses four of them.
constexpr QRgb kPalette[16] = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};
constexpr int kNavy = 4;
constexpr int kTransparent = 16;

/// A Sierpinski triangle in navy on a transparent ground: the pixels whose column and
/// row, counted from the bottom-left corner, share no bit. It is what the program
/// turns pictures into: points.
QImage drawIcon(int size) {
    QList<QRgb> colours(std::begin(kPalette), std::end(kPalette));
    colours.append(qRgba(0, 0, 0, 0)); // the mask, as an icon's AND bitmap would be
    QImage image(size, size, QImage::Format_Indexed8);
    image.setColorTable(colours);
    image.fill(kTransparent);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int row = size - 1 - y;
            if ((x & row) == 0) {
                image.setPixel(x, y, kNavy);
            }
        }
    }
    return image;
}

} // namespace

QIcon converterIcon() {
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(drawIcon(32)));
    icon.addPixmap(QPixmap::fromImage(drawIcon(16)));
    return icon;
}

} // namespace converter
