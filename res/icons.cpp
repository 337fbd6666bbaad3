#include "res/icons.h"

#include <QImageReader>
#include <QPixmap>

#include "res/resource.h"

namespace res {

QIcon LoadIcon(int id) {
    if (id != IDR_MAINFRAME) return {};
    // Read as the PNG it is. An icon made from the file's name, like a reader left to find the
    // format, asks each image plugin of the system whether it reads the file, loading every
    // plugin and the libraries it needs (SVG, JPEG) before the window can show.
    QImageReader reader(QString::fromLatin1(kIconResourcePath), "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

}  // namespace res
