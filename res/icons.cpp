#include "res/icons.h"

#include "res/resource.h"

namespace res {

QIcon LoadIcon(int id) {
    if (id == IDR_MAINFRAME) return QIcon(QString::fromLatin1(kIconResourcePath));
    return {};
}

}  // namespace res
