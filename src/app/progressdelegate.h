#pragma once

#include "lessonstate.h"

#include <QColor>
#include <QStyledItemDelegate>

// Draws a lesson's download state behind its cell text: a fill as wide as the share done,
// in a colour per state, and the same share as a thin bar along the bottom edge. A selected
// cell, whose fill gives way to the selection colour, shows its state as a mark in a
// stronger colour of the state along its left edge.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The fill colour of a state; invalid for states that draw nothing.
    static QColor fill_colour(LessonState state);
    // The colour of a selected cell's mark; invalid for states that draw nothing.
    static QColor mark_colour(LessonState state);
    // The width of the mark for a cell of that height.
    static int mark_width(int cell_height) { return qMax(4, cell_height / 4); }
    // The height of the bar along the bottom edge, in pixels.
    static constexpr int bar_height = 3;
};
