/*
 * Lets the base class fill the cell's options, then replaces the text with TitleRole's value if
 * present.
 */
#include "lessontitledelegate.h"

#include "two.h"

void LessonTitleDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    const QVariant title = index.data(two::TitleRole);
    if (title.isValid())
        option->text = title.toString();
}
