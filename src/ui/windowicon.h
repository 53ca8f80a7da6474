#pragma once

#include <QtGui/QIcon>

// The main window's icon: "orvanta.png" from the working directory when it holds a
// readable image, otherwise the program's own icon, compiled in.
QIcon orvanta_window_icon();
