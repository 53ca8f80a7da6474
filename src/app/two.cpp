/*
 * Builds a table of lessons and turns clicks, shortcuts and menu choices into select_signal
 * emissions. The constructor runs init_ui(), which fixes the scale first and then has tabel()
 * create the table that the actions and the context menu attach to. set_lesson() stores title and
 * path as item data; each way of adding a lesson ends in pick(), which reads them back and joins
 * the title with the column's header.
 */
#include "two.h"

#include "displayscaling.h"
#include "lessontitledelegate.h"
#include "plaintext.h"

#include <QAbstractItemView>
#include <QAction>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>

#include <algorithm>

// x holds the number of rows and y the number of columns. w and h stay unscaled; the scale is
// applied where they are used.
two::two(int rows, int columns, int width, int height, const QString &window_title)
    : QMainWindow(nullptr), x(rows), y(columns), w(width), h(height), title(window_title)
{
    init_ui();
}

void two::init_ui()
{
    // Drawn at the display's scale, as the main window is.
    factor_ = DisplayScaling::form_factor(this);
    resize(DisplayScaling::scaled(w, factor_), DisplayScaling::scaled(h, factor_));
    setWindowTitle(title);
    statusbar = new QStatusBar(this);
    setStatusBar(statusbar);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    statusbar->showMessage(hint());
    // Has to come after factor_ is set and before the connections and actions below, which need
    // tableWidget to exist.
    tabel(w, h);
    connect(tableWidget, &QTableWidget::itemClicked, this, &two::table_clicked);

    add_selected_action = new QAction(tr("加入已选课程"), tableWidget);
    add_selected_action->setToolTip(tr("把选中的课程加入下载列表（Enter）"));
    // Qt tells the main Return key from the Enter key of the number pad, so both are listed.
    add_selected_action->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // The keys work only while the table or a child of it has the focus.
    add_selected_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tableWidget->addAction(add_selected_action);
    connect(add_selected_action, &QAction::triggered, this, &two::add_selected);

    add_column_action = new QAction(tr("加入本列全部课程"), tableWidget);
    add_column_action->setToolTip(tr("把这一列的全部课程加入下载列表（Ctrl+Enter）"));
    add_column_action->setShortcuts({QKeySequence(Qt::CTRL + Qt::Key_Return), QKeySequence(Qt::CTRL + Qt::Key_Enter)});
    add_column_action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tableWidget->addAction(add_column_action);
    // currentColumn() is -1 while no cell is current; the first column is taken then.
    connect(add_column_action, &QAction::triggered, this,
            [this] { add_column(std::max(tableWidget->currentColumn(), 0)); });

    tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableWidget, &QWidget::customContextMenuRequested, this, &two::show_menu);
}

void two::tabel(int width, int height)
{
    tableWidget = new QTableWidget(this);
    const int margin = DisplayScaling::scaled(10, factor_);
    // Where scaling leaves numbers as they are, a width of 500 gives a table 490 - 10 = 480 wide,
    // with 10 free on either side. A height of 400 gives 375 - 10 = 365, with 10 free above and 25
    // below, where the status bar sits.
    tableWidget->setGeometry(margin, margin, DisplayScaling::scaled(width - 10, factor_) - margin,
                             DisplayScaling::scaled(height - 25, factor_) - margin);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setColumnCount(y);
    tableWidget->setRowCount(x);
    // Dark text on the pink, in the active window and behind another.
    tableWidget->setStyleSheet(QStringLiteral("selection-background-color:pink;selection-color:black"));
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Read-only cells: a pick emits what the page said.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The view does not take ownership of its delegate, so the table is passed as its parent.
    tableWidget->setItemDelegate(new LessonTitleDelegate(tableWidget));
    tableWidget->raise();
}

// Header "A" and title "B" give "A-B"; an empty header still leaves the dash, "-B".
QString two::lesson_name(const QString &header, const QString &lesson_title)
{
    if (header == QStringLiteral("课程名"))
        return lesson_title;
    return header + QLatin1Char('-') + lesson_title;
}

void two::table_clicked(QTableWidgetItem *item)
{
    // A click with Ctrl or Shift selects; a plain click adds the lesson.
    if (!item || (QGuiApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
        return;
    pick(item);
}

void two::add_selected()
{
    // selectedItems() promises no order, so the items are sorted before they are emitted.
    QList<QTableWidgetItem *> items = tableWidget->selectedItems();
    std::sort(items.begin(), items.end(), [](const QTableWidgetItem *a, const QTableWidgetItem *b) {
        // Column decides before row: row 5 of column 0 comes ahead of row 0 of column 1.
        return a->column() != b->column() ? a->column() < b->column() : a->row() < b->row();
    });
    for (const QTableWidgetItem *item : items)
        pick(item);
}

void two::add_column(int column)
{
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        // A cell that was never filled has no item and is skipped, as at the end of a shorter
        // column.
        if (const QTableWidgetItem *item = tableWidget->item(row, column))
            pick(item);
    }
}

void two::show_menu(const QPoint &pos)
{
    // The column the menu acts on is the current one: the cell under the pointer becomes
    // current, the selection stays as it is.
    const QModelIndex at = tableWidget->indexAt(pos);
    // A request away from any cell leaves the current cell, and so the column to add, as it was.
    if (at.isValid())
        tableWidget->selectionModel()->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
    auto *menu = new QMenu(this);
    // A new menu is made for each request and goes when it closes. The actions belong to the table
    // and outlive it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    menu->addAction(add_selected_action);
    add_selected_action->setEnabled(!tableWidget->selectedItems().isEmpty());
    menu->addAction(add_column_action);
    // A disabled action ignores its shortcut too, so it is enabled again as soon as the menu
    // hides.
    connect(menu, &QMenu::aboutToHide, this, [this] { add_selected_action->setEnabled(true); });
    // popup() returns at once, so the menu has to live on the heap. The position is relative to
    // the viewport, not to the table's frame.
    menu->popup(tableWidget->viewport()->mapToGlobal(pos));
}

void two::pick(const QTableWidgetItem *item)
{
    const QTableWidgetItem *header = tableWidget->horizontalHeaderItem(item->column());
    // A column that was given no header item yields an empty label.
    const QString header_text = header ? header->text() : QString();
    // The title and path travel as item data, so a "#" inside either cannot split them wrongly.
    const QString lesson_title = item->data(TitleRole).toString();
    const QString path = item->data(PathRole).toString();
    Q_EMIT select_signal(lesson_name(header_text, lesson_title), path);
}

void two::set_lesson(int row, int column, const QString &lesson_title, const QString &path, bool recorded,
                     const QString &page_address)
{
    auto *item = new QTableWidgetItem(lesson_title + QLatin1Char('#') + path);
    item->setData(TitleRole, lesson_title);
    item->setData(PathRole, path);
    // The cell shows the title alone; the tooltip adds where the lesson's page is.
    item->setData(Qt::AccessibleTextRole, lesson_title);
    QString tooltip = lesson_title + QLatin1Char('\n');
    if (recorded) {
        // Already in the save folder: a muted title, and the tooltip says so.
        item->setForeground(tableWidget->palette().brush(QPalette::Disabled, QPalette::Text));
        item->setData(Qt::AccessibleDescriptionRole, tr("已下载"));
        tooltip += tr("已下载") + QLatin1Char('\n');
    }
    item->setToolTip(PlainText::tooltip(tooltip + page_address));
    // The table takes ownership of the item and deletes the one that was in the cell before.
    tableWidget->setItem(row, column, item);
}
