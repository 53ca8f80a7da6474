/*
 * Paints a cell from two values the model holds for it, a state and a share done. The state picks
 * the colours, where an invalid colour means nothing to draw, and the share sets the width of fill
 * and bar. paint() differs by selection in its order: the base class draws first in a selected
 * cell, whose background would cover a fill, and between fill and bar otherwise.
 */
#include "progressdelegate.h"

#include "selectionlist.h"

#include <QPainter>

#include <cmath>

QColor ProgressDelegate::fill_colour(LessonState state)
{
    switch (state) {
    case LessonState::Downloading:
    case LessonState::Merging:
        return QColor(0xbb, 0xdd, 0xff);
    case LessonState::Done:
        return QColor(0xc4, 0xec, 0xc4);
    case LessonState::Skipped:
        return QColor(0xe0, 0xe0, 0xe0);
    case LessonState::Failed:
        return QColor(0xff, 0xc8, 0xc8);
    case LessonState::GivenUp:
        return QColor(0xff, 0xdd, 0xaa);
    case LessonState::Stopped:
        return QColor(0xf4, 0xf0, 0xb0);
    case LessonState::None:
    case LessonState::Waiting:
        break;
    }
    return QColor();
}

QColor ProgressDelegate::mark_colour(LessonState state)
{
    // Groups the states as fill_colour does; a new state needs a case in both.
    switch (state) {
    case LessonState::Downloading:
    case LessonState::Merging:
        return QColor(0x1e, 0x6f, 0xd0);
    case LessonState::Done:
        return QColor(0x1f, 0x8f, 0x2f);
    case LessonState::Skipped:
        return QColor(0x70, 0x70, 0x70);
    case LessonState::Failed:
        return QColor(0xd0, 0x1c, 0x1c);
    case LessonState::GivenUp:
        return QColor(0xe0, 0x78, 0x00);
    case LessonState::Stopped:
        return QColor(0xa8, 0x90, 0x00);
    case LessonState::None:
    case LessonState::Waiting:
        break;
    }
    return QColor();
}

void ProgressDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto state = LessonState(index.data(SelectionList::StateRole).toInt());
    const QColor colour = fill_colour(state);
    const double share = index.data(SelectionList::ShareRole).toDouble();
    // The share is meant to run from 0 to 1, as nothing here clamps it. A cell 150 wide at 0.333
    // gives 49.95, rounded to 50.
    const int width = int(std::lround(option.rect.width() * share));
    if (option.state & QStyle::State_Selected) {
        QStyledItemDelegate::paint(painter, option, index);
        const QColor mark = mark_colour(state);
        // The mark does not depend on the share, so a selected lesson that failed at 0 still shows
        // its state.
        if (mark.isValid())
            painter->fillRect(QRect(option.rect.left(), option.rect.top(), mark_width(option.rect.height()),
                                    option.rect.height()),
                              mark);
        // bottom() is the last row inside the cell, hence the + 1: rows 0 to 19 put a bar of 3 on
        // rows 17 to 19.
        if (colour.isValid() && width > 0)
            painter->fillRect(QRect(option.rect.left(), option.rect.bottom() - bar_height + 1, width, bar_height),
                              colour.darker(140));
        return;
    }
    if (colour.isValid() && width > 0) {
        painter->fillRect(QRect(option.rect.left(), option.rect.top(), width, option.rect.height()), colour);
        QStyledItemDelegate::paint(painter, option, index);
        painter->fillRect(QRect(option.rect.left(), option.rect.bottom() - bar_height + 1, width, bar_height),
                          colour.darker(140));
        return;
    }
    // States without a colour and shares that round to no width end here as plain cells.
    QStyledItemDelegate::paint(painter, option, index);
}
