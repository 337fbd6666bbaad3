// The program's icons by resource number.
#pragma once

#include <QIcon>

namespace res {

// Icon 128 (the program's icon), or a null icon for a number without one.
QIcon LoadIcon(int id);

}  // namespace res
