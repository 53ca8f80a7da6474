#pragma once

#include <QStyledItemDelegate>

// Paints a picker cell as the lesson title alone: the cell's text also carries the
// lesson page path, which a reader has no use for and which would cut the title short.
class LessonTitleDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};
