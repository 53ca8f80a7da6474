/*
 * Reads the selection list straight from the window's table, keeping nothing between calls, so a
 * row number holds only until the table changes. A lesson is turned into a row by row_of(), and
 * the row's lesson cell then gives the name, tooltip, background, walk state and share.
 */
#include "selectionrows.h"

#include "mainorvanta.h"
#include "selectionlist.h"

#include <QTableWidget>

namespace {
constexpr int kLessonColumn = SelectionList::NameColumn;

const QTableWidgetItem *lesson_item(const MainOrvanta &window, int row)
{
    return window.tableWidget->item(row, kLessonColumn);
}
} // namespace

int row_of(const MainOrvanta &window, const QString &lesson)
{
    for (int row = 0; row < window.tableWidget->rowCount(); ++row) {
        const QString name = lesson_item(window, row)->text();
        // The hyphen keeps lesson 12 from matching a name that ends in "-112".
        if (name == lesson || name.endsWith("-" + lesson))
            return row;
    }
    return -1;
}

QStringList lesson_names(const MainOrvanta &window)
{
    QStringList names;
    for (int row = 0; row < window.tableWidget->rowCount(); ++row)
        names << lesson_item(window, row)->text();
    return names;
}

QStringList row_texts(const MainOrvanta &window, int row)
{
    QStringList texts;
    for (int column = SelectionList::GradeColumn; column <= kLessonColumn; ++column)
        texts << window.tableWidget->item(row, column)->text();
    return texts;
}

QStringList row_tooltips(const MainOrvanta &window, int row)
{
    QStringList tips;
    for (int column = SelectionList::GradeColumn; column <= kLessonColumn; ++column)
        tips << window.tableWidget->item(row, column)->toolTip();
    return tips;
}

WalkProgress::State state_at(const MainOrvanta &window, int row)
{
    // The state is kept as a number under its role; a cell without one reads as the state numbered
    // 0.
    return WalkProgress::State(lesson_item(window, row)->data(WalkProgress::StateRole).toInt());
}

WalkProgress::State state_of(const MainOrvanta &window, const QString &lesson)
{
    // The lesson must have a row: row_of() gives -1 for an unknown one, and no item stands there.
    return state_at(window, row_of(window, lesson));
}

double share_of(const MainOrvanta &window, const QString &lesson)
{
    return lesson_item(window, row_of(window, lesson))->data(WalkProgress::ShareRole).toDouble();
}

QString tooltip_of(const MainOrvanta &window, const QString &lesson)
{
    const int row = row_of(window, lesson);
    return row < 0 ? QString() : lesson_item(window, row)->toolTip();
}

QRect lesson_cell(const MainOrvanta &window, int row)
{
    return window.tableWidget->visualItemRect(lesson_item(window, row));
}

bool row_lit(const MainOrvanta &window, int row)
{
    // An item whose background was never set has a brush of style NoBrush.
    return lesson_item(window, row)->background().style() != Qt::NoBrush;
}
