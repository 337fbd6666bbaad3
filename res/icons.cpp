#include "res/icons.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>

#include "res/resource.h"

namespace res {

QIcon LoadIcon(int id) {
    if (id != IDR_MAINFRAME) return {};
    // Read as the PNG it is. An icon made from the file's name, like a reader left to find the
    // format, asks each image plugin of the system whether it reads the file, loading every
    // plugin and the libraries it needs (SVG, JPEG) before the window can show. Decoded once a
    // process (the program and its window both ask for it before the window shows), in the
    // form a pixmap keeps.
    static const QImage picture = [] {
        QImageReader reader(QString::fromLatin1(kIconResourcePath), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }();
    return QIcon(QPixmap::fromImage(picture));
}

}  // namespace res
