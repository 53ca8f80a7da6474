#pragma once

#include "walkprogress.h"

#include <QColor>
#include <QStyledItemDelegate>

// Draws a lesson's download state behind its cell text: a fill as wide as the share done,
// in a colour per state, and the same share as a thin bar along the bottom edge, which
// stays visible when the cell is selected.
class ProgressDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The fill colour of a state; invalid for states that draw nothing.
    static QColor fill_colour(WalkProgress::State state);
    // The height of the bar along the bottom edge, in pixels.
    static constexpr int bar_height = 3;
};
