#include "res/icons.h"

#include <QColorSpace>
#include <QImage>
#include <QPixmap>

#include "res/resource.h"

// The icon's pixels as the PNG holds them (make_icon.sh writes both files): 128 x 128, four
// bytes a pixel (red, green, blue, alpha, not premultiplied), rows top down.
asm(".section .rodata\n"
    ".balign 16\n"
    ".type vistrel_icon_pixels, @object\n"
    "vistrel_icon_pixels:\n"
    ".incbin \"" VISTREL_ICON_PIXELS
    "\"\n"
    ".size vistrel_icon_pixels, . - vistrel_icon_pixels\n"
    ".previous\n");
extern "C" __attribute__((visibility("hidden"))) const unsigned char vistrel_icon_pixels[];

namespace res {
namespace {

constexpr int kIconSize = 128;

}  // namespace

QIcon LoadIcon(int id) {
    if (id != IDR_MAINFRAME) return {};
    // Taken from its pixels, not decoded from the PNG (inflating and unfiltering it was about a
    // million instructions before the window could show), and never through an image plugin:
    // an icon made from the file's name asks each plugin of the system whether it reads the
    // file, loading every plugin and the libraries it needs. Converted once a process (the
    // program and its window both ask for it before the window shows), to the form a pixmap
    // keeps.
    static const QImage picture = [] {
        QImage image = QImage(vistrel_icon_pixels, kIconSize, kIconSize, kIconSize * 4,
                              QImage::Format_RGBA8888)
                           .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // The colour space the PNG names: the sRGB primaries (cHRM) with a gamma of 1/0.45455
        // (gAMA).
        image.setColorSpace(QColorSpace(QColorSpace::Primaries::SRgb, 1.0f / 0.45455f));
        return image;
    }();
    return QIcon(QPixmap::fromImage(picture));
}

}  // namespace res
