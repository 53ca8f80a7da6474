#pragma once

// What the main window's selection list shows, row by row, read from the table the user
// sees: column 4 holds the lesson's name, its walk state and share, and its tooltip.

#include "walkprogress.h"

#include <QRect>
#include <QString>
#include <QStringList>

class MainOrvanta;

// The first row whose lesson name is lesson or ends with "-" + lesson (a lesson id); -1 if none.
int row_of(const MainOrvanta &window, const QString &lesson);
// The lesson names of the rows, top to bottom.
QStringList lesson_names(const MainOrvanta &window);
// The texts of columns 1 to 4 of the row: grade, week, subject, lesson name.
QStringList row_texts(const MainOrvanta &window, int row);
// The tooltips of columns 1 to 4 of the row, as set.
QStringList row_tooltips(const MainOrvanta &window, int row);
WalkProgress::State state_at(const MainOrvanta &window, int row);
WalkProgress::State state_of(const MainOrvanta &window, const QString &lesson);
// How much of the lesson's walk is done, 0 to 1.
double share_of(const MainOrvanta &window, const QString &lesson);
// The tooltip of the lesson's cell as set (rich text and all); empty when the lesson has no row.
QString tooltip_of(const MainOrvanta &window, const QString &lesson);
// Where the lesson name's cell of the row is drawn, in the table's viewport.
QRect lesson_cell(const MainOrvanta &window, int row);
// Whether the row's lesson cell is lit: drawn on a background of its own.
bool row_lit(const MainOrvanta &window, int row);
