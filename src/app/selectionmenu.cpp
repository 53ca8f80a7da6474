/*
 * Gives the selection table its four actions, reached by shortcut or by a context menu built for
 * each request. The rows acted on come from chosen_rows, which retry_rows and done_row narrow by
 * the outcomes the walk reports. The actions read those rows again when triggered and pass the
 * work to the hooks, the walk or the clipboard; update_actions enables them as the selection, the
 * current row or the walk's running changes. An event filter on the table also gives it a current
 * row when it takes the focus without one.
 */
#include "selectionmenu.h"

#include "downloadwalk.h"
#include "selectionlist.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableWidget>

#include <algorithm>

namespace {
// The action belongs to the table and is added to it, so its shortcut works only while the table
// or a child of it has the focus, and other widgets keep Ctrl+C and Delete for themselves.
QAction *make_action(QTableWidget *table, const QString &text, const QString &tooltip, const QList<QKeySequence> &keys)
{
    auto *action = new QAction(text, table);
    action->setToolTip(tooltip);
    action->setShortcuts(keys);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    table->addAction(action);
    return action;
}
} // namespace

SelectionMenu::SelectionMenu(QTableWidget *table, const SelectionList &list, DownloadWalk &walk, Hooks hooks)
    : QObject(table),
      retry_action(make_action(table, tr("重新下载"), tr("重新下载所选的课程：未完成的从已下载的分段继续，已下载的先询问是否跳过（Ctrl+R）"),
                               {QKeySequence(Qt::CTRL + Qt::Key_R)})),
      open_folder_action(make_action(table, tr("打开所在文件夹"), tr("在文件管理器中显示已下载的视频（Ctrl+E）"),
                                     {QKeySequence(Qt::CTRL + Qt::Key_E)})),
      copy_address_action(make_action(table, tr("复制课程页面地址"), tr("把所选课程的页面地址复制到剪贴板（Ctrl+C）"),
                                      {QKeySequence::Copy})),
      delete_action(make_action(table, tr("删除"), tr("从已选课程中删除所选的行（Delete）"), {QKeySequence::Delete})),
      table_(table), list_(list), walk_(walk), hooks_(std::move(hooks))
{
    connect(retry_action, &QAction::triggered, this, [this] {
        const QVector<int> rows = retry_rows();
        if (!rows.isEmpty() && !walk_.running())
            hooks_.retry(rows);
    });
    connect(open_folder_action, &QAction::triggered, this, [this] {
        const int row = done_row();
        if (row >= 0)
            walk_.open_output_folder(lesson_name(row));
    });
    connect(copy_address_action, &QAction::triggered, this, [this] {
        QStringList addresses;
        for (int row : chosen_rows())
            addresses.append(hooks_.page_address(row));
        // With no row chosen the clipboard keeps its content and no signal is sent.
        if (addresses.isEmpty())
            return;
        QApplication::clipboard()->setText(addresses.join(QLatin1Char('\n')));
        Q_EMIT addresses_copied();
    });
    connect(delete_action, &QAction::triggered, this, [this] {
        const QVector<int> rows = chosen_rows();
        if (!rows.isEmpty())
            hooks_.remove(rows);
    });

    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *menu = make_menu(table_);
        // The menu is made anew each time and deletes itself on closing; its actions belong to the
        // table and outlive it.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(table_->viewport()->mapToGlobal(pos));
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SelectionMenu::update_actions);
    // The current row counts as well as the selection, because chosen_rows falls back on it when
    // nothing is selected.
    connect(table_->selectionModel(), &QItemSelectionModel::currentChanged, this, &SelectionMenu::update_actions);
    table_->installEventFilter(this);
    connect(&walk_, &DownloadWalk::started, this, &SelectionMenu::update_actions);
    connect(&walk_, &DownloadWalk::finished, this, &SelectionMenu::update_actions);
    // The signals report only changes, so the first state is set here.
    update_actions();
}

bool SelectionMenu::eventFilter(QObject *watched, QEvent *event)
{
    // Before the list's own focus handling, which finds the current row set.
    if (watched == table_ && event->type() == QEvent::FocusIn && !table_->currentIndex().isValid() &&
        table_->rowCount() > 0) {
        // The first row being downloaded becomes current, or the top row when there is none.
        int row = 0;
        for (int candidate = 0; candidate < table_->rowCount(); ++candidate) {
            if (walk_.outcome(lesson_name(candidate)).state == LessonState::Downloading) {
                row = candidate;
                break;
            }
        }
        // Current, with its focus frame; the selection stays as it was.
        table_->selectionModel()->setCurrentIndex(table_->model()->index(row, SelectionList::NameColumn), QItemSelectionModel::NoUpdate);
    }
    // The event is passed on, so the table still handles the focus itself.
    return QObject::eventFilter(watched, event);
}

QString SelectionMenu::lesson_name(int row) const
{
    return list_.lesson_name(row);
}

QVector<int> SelectionMenu::chosen_rows() const
{
    QVector<int> rows;
    // The selection lists cells, not rows, and in no promised order: cells in rows 4, 4 and 2 must
    // give {2, 4}.
    for (const QModelIndex &index : table_->selectionModel()->selectedIndexes()) {
        if (!rows.contains(index.row()))
            rows.append(index.row());
    }
    // Without a selection the current row stands in, so the actions work for someone who only
    // moved there by keyboard.
    if (rows.isEmpty() && table_->currentIndex().isValid())
        rows.append(table_->currentIndex().row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QVector<int> SelectionMenu::retry_rows() const
{
    using State = LessonState;
    QVector<int> rows;
    for (int row : chosen_rows()) {
        // Every row a walk has reached or that waits for one; a done or skipped row is walked
        // again only this way, and meets the duplicate prompt.
        if (walk_.outcome(lesson_name(row)).state != State::None)
            rows.append(row);
    }
    return rows;
}

int SelectionMenu::done_row() const
{
    // chosen_rows is sorted, so the topmost match wins: with rows 1, 3 and 5 chosen and 3 and 5
    // done, this gives 3.
    for (int row : chosen_rows()) {
        if (walk_.outcome(lesson_name(row)).state == LessonState::Done)
            return row;
    }
    return -1;
}

void SelectionMenu::update_actions()
{
    const bool any = !chosen_rows().isEmpty();
    // Only the retry waits for a running walk to end; the other actions depend on the rows alone.
    retry_action->setEnabled(!walk_.running() && !retry_rows().isEmpty());
    open_folder_action->setEnabled(done_row() >= 0);
    copy_address_action->setEnabled(any);
    delete_action->setEnabled(any);
}

QMenu *SelectionMenu::make_menu(QWidget *parent)
{
    // A lesson's outcome can change while the selection and the current row stay the same, so the
    // actions are brought up to date before the menu shows them.
    update_actions();
    auto *menu = new QMenu(parent);
    // QMenu does not show its actions' tooltips unless told to.
    menu->setToolTipsVisible(true);
    menu->addAction(retry_action);
    menu->addAction(open_folder_action);
    menu->addSeparator();
    menu->addAction(copy_address_action);
    menu->addAction(delete_action);
    return menu;
}
