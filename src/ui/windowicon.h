#pragma once

#include <QtGui/QIcon>

// The main window's icon: "orvanta.png" from the working directory when it holds a
// readable image of at most 1 MB and 1024×1024 pixels, otherwise the program's own icon,
// compiled in.
QIcon orvanta_window_icon();
