/*
 * Keeps the picked lessons and the table that shows them in step: row n of the table stands for
 * entry n of the selection, so adding and removing change both. Texts, tooltips, progress and
 * screen reader words flow from the entry to the cells, and a lesson's name is looked up to find
 * its row. Removals that need a question pass through remove_chosen_rows or clear_asking and end
 * in remove_rows or clear, which emit the signals. A row lit up by flash is put back by a
 * single-shot timer.
 */
#include "selectionlist.h"

#include "filenames.h"
#include "plaintext.h"
#include "progressdelegate.h"
#include "tipbox.h"

#include <QColor>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {
// What the cells of an entry's row show, from 年级 to 课程.
QStringList cell_texts(const SelectionEntry &entry)
{
    // The order must match the columns from GradeColumn to NameColumn: callers index with column -
    // GradeColumn, so SubjectColumn (3) reads texts[2].
    return {entry.grade_name, entry.week_name, entry.subject_name, entry.lesson_name};
}
} // namespace

SelectionList::SelectionList(QTableWidget *view, Selection &selection)
    : QObject(view), view_(view), selection_(selection), flash_timer_(new QTimer(this))
{
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setItemDelegateForColumn(NameColumn, new ProgressDelegate(view_));
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Tab leaves the list for the next widget; the arrow keys move between its rows.
    view_->setTabKeyNavigation(false);
    flash_timer_->setSingleShot(true);
    flash_timer_->setInterval(900);
    connect(flash_timer_, &QTimer::timeout, this, &SelectionList::unflash);
}

bool SelectionList::add(const QString &lesson_name, const QString &path, const QString &grade_name,
                        const QString &week_name, const QString &subject_name)
{
    SelectionEntry entry;
    entry.lesson_name = lesson_name;
    entry.path = path;
    entry.grade_name = grade_name;
    entry.week_name = week_name;
    entry.subject_name = subject_name;
    entry.file_name = FileNames::lesson_file_name(grade_name, week_name, subject_name, lesson_name);
    entry.earlier_file_names = FileNames::earlier_lesson_file_names(grade_name, week_name, subject_name, lesson_name);
    // The lesson name alone decides what is a duplicate: the same name under another week or
    // subject is refused too, and the row already there is lit up.
    const int listed = row_of(entry.lesson_name);
    if (listed >= 0) {
        flash(listed);
        return false;
    }
    const int row = view_->rowCount();
    auto *button = new QPushButton(QStringLiteral("删除"));
    button->resize(45, 30);
    button->setToolTip(tr("从已选课程中删除这一课"));
    // Reached by the Delete key on the row: Tab goes past the list, not through its rows.
    button->setFocusPolicy(Qt::NoFocus);
    // The row is looked up at the click, not captured here, because removing rows above moves the
    // button to a smaller row number.
    connect(button, &QPushButton::clicked, this, [this, button] { remove_rows({row_of_button(button)}); });
    // The entry goes in before the row is filled: set_tooltips below reads it back by row number,
    // which is its index in the selection.
    selection_.append(entry);
    view_->setRowCount(row + 1);
    view_->setCellWidget(row, DeleteColumn, button);
    const QStringList texts = cell_texts(entry);
    for (int column = GradeColumn; column <= NameColumn; ++column) {
        auto *item = new QTableWidgetItem(texts[column - GradeColumn]);
        item->setTextAlignment(Qt::AlignCenter);
        view_->setItem(row, column, item);
    }
    set_tooltips(row, QString());
    return true;
}

void SelectionList::remove_rows(QVector<int> rows)
{
    // From the bottom up, so that removing a row leaves the numbers still to come valid. {2, 5, 2}
    // becomes 5, 2: row 5 goes first and row 2 has not moved. Duplicates must go, or the second 2
    // would take the row that slid into its place.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QStringList names;
    for (int row : rows) {
        // Numbers outside the list are skipped, among them the -1 that row_of_button gives for an
        // unknown button.
        if (row < 0 || row >= row_count())
            continue;
        // The entry first: whatever the view's signals reach reads the rows that remain.
        const QString name = lesson_name(row);
        selection_.remove(name);
        view_->removeRow(row);
        // Rows are visited from the bottom, so prepending gives the signal its names in list
        // order.
        names.prepend(name);
    }
    Q_EMIT removed(names);
}

void SelectionList::clear()
{
    view_->clearContents();
    view_->setRowCount(0);
    selection_.clear();
    Q_EMIT cleared();
}

void SelectionList::remove_chosen_rows(const QVector<int> &rows)
{
    // As 清空选项 asks: Ctrl+A and Delete must not empty the list by a slip.
    if (rows.size() > 1 && !TipBox::ask(view_, tr("将删除选中的 %1 课").arg(rows.size())))
        return;
    remove_rows(rows);
}

void SelectionList::clear_asking(QWidget *asker)
{
    if (row_count() == 0)
        return;
    QVector<int> selected;
    for (const QModelIndex &index : view_->selectionModel()->selectedRows())
        selected.append(index.row());
    // With nothing or everything selected there is only one thing to clear, so a yes or no
    // question is enough.
    if (selected.isEmpty() || selected.size() == row_count()) {
        if (TipBox::ask(asker, QStringLiteral("将清空所选课程")))
            clear();
        return;
    }
    // Some rows are selected: the user may mean those, or the whole list.
    QMessageBox box(QMessageBox::Warning, TipBox::caption(),
                    tr("已选中 %1 课。要清空选中的课程，还是全部 %2 课？").arg(selected.size()).arg(row_count()),
                    QMessageBox::NoButton, asker);
    QPushButton *chosen_rows = box.addButton(tr("清空选中的 %1 课").arg(selected.size()), QMessageBox::AcceptRole);
    QPushButton *all_rows = box.addButton(tr("全部清空"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(chosen_rows);
    box.exec();
    // Cancel matches neither button and leaves the list as it is.
    if (box.clickedButton() == chosen_rows)
        remove_rows(selected);
    else if (box.clickedButton() == all_rows)
        clear();
}

int SelectionList::row_of_button(const QObject *button) const
{
    for (int row = 0; row < view_->rowCount(); ++row) {
        if (view_->cellWidget(row, DeleteColumn) == button)
            return row;
    }
    return -1;
}

QString SelectionList::lesson_name(int row) const
{
    // An empty string stands for a row outside the list.
    return row >= 0 && row < row_count() ? selection_.at(row).lesson_name : QString();
}

QStringList SelectionList::lesson_names() const
{
    QStringList names;
    for (const SelectionEntry &entry : selection_.entries())
        names << entry.lesson_name;
    return names;
}

QString SelectionList::accessible_text(const QString &lesson_name, const QString &words)
{
    return words.isEmpty() ? lesson_name : lesson_name + QStringLiteral("，") + words;
}

void SelectionList::show_state(const QString &lesson_name, LessonState state, double share, const QString &words)
{
    const int row = row_of(lesson_name);
    if (row < 0)
        return;
    // Clamped before it is stored, so the entry, the bar and the spoken percentage agree on a
    // value from 0 to 1.
    share = std::clamp(share, 0.0, 1.0);
    SelectionEntry &entry = selection_[row];
    entry.state = state;
    entry.share = share;
    QTableWidgetItem *item = view_->item(row, NameColumn);
    item->setData(StateRole, int(state));
    item->setData(ShareRole, share);
    set_tooltips(row, words);
    QString spoken = words;
    // The percentage is cut, not rounded: a share of 0.996 is spoken as 99%, and 100% waits for
    // the full share. Only the spoken text gets it; the tooltips keep the plain words.
    if (state == LessonState::Downloading)
        spoken += tr("，已完成 %1%").arg(int(100 * share));
    item->setData(Qt::AccessibleTextRole, accessible_text(lesson_name, spoken));
}

void SelectionList::set_tooltips(int row, const QString &words)
{
    const QStringList texts = cell_texts(selection_.at(row));
    // Each cell's tooltip repeats its own text, which a narrow column may cut off, with the words
    // on a second line when there are any.
    for (int column = GradeColumn; column <= NameColumn; ++column) {
        const QString &text = texts[column - GradeColumn];
        if (QTableWidgetItem *item = view_->item(row, column))
            item->setToolTip(PlainText::tooltip(words.isEmpty() ? text : text + QLatin1Char('\n') + words));
    }
}

void SelectionList::scroll_to(const QString &lesson_name)
{
    const int row = row_of(lesson_name);
    if (row < 0)
        return;
    // scrollToItem may also move the table sideways to show the name cell, so the horizontal
    // position is saved and put back.
    QScrollBar *sideways = view_->horizontalScrollBar();
    const int across = sideways->value();
    view_->scrollToItem(view_->item(row, NameColumn));
    sideways->setValue(across);
}

void SelectionList::flash(int row)
{
    // The row lit up before is restored first, since flashed_ remembers only one. Starting the
    // timer again below gives the new row its full 900 ms.
    unflash();
    view_->scrollToItem(view_->item(row, NameColumn));
    for (int column = GradeColumn; column <= NameColumn; ++column)
        view_->item(row, column)->setBackground(QColor(0xff, 0xe0, 0x70));
    // A persistent index follows its row when rows above are removed, and turns invalid when its
    // own row goes, so unflash neither clears the wrong row nor touches a missing one.
    flashed_ = view_->model()->index(row, NameColumn);
    flash_timer_->start();
}

void SelectionList::unflash()
{
    if (!flashed_.isValid())
        return;
    for (int column = GradeColumn; column <= NameColumn; ++column) {
        // An empty QVariant takes the background away instead of painting one, so the cell returns
        // to the table's own colours.
        if (QTableWidgetItem *item = view_->item(flashed_.row(), column))
            item->setData(Qt::BackgroundRole, QVariant());
    }
    flashed_ = QPersistentModelIndex();
}
