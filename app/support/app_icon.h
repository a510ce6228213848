#pragma once
// The application's icon, drawn from the SVG mark built into the program (the same file is
// installed into the desktop's icon theme). GUI thread only: it paints pixmaps.

#include <QIcon>

namespace AppIcon {

// The icon at the sizes desktops ask for; null only if the built-in image cannot be read.
QIcon make();

}  // namespace AppIcon
