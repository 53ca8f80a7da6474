#include "two.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QStatusBar>
#include <QTableWidget>

two::two(int rows, int columns, int width, int height, const QString &window_title)
    : QMainWindow(nullptr), x(rows), y(columns), w(width), h(height), title(window_title)
{
    init_ui();
}

void two::init_ui()
{
    resize(w, h);
    setWindowTitle(title);
    statusbar = new QStatusBar(this);
    setStatusBar(statusbar);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    statusbar->showMessage(hint());
    tabel(w, h);
    connect(tableWidget, &QTableWidget::itemClicked, this, &two::table_clicked);
}

void two::tabel(int width, int height)
{
    tableWidget = new QTableWidget(this);
    tableWidget->setGeometry(10, 10, width - 20, height - 35);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setColumnCount(y);
    tableWidget->setRowCount(x);
    tableWidget->setStyleSheet(QStringLiteral("selection-background-color:pink"));
    tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Read-only cells: a pick emits what the page said.
    tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget->raise();
}

QString two::lesson_name(const QString &header, const QString &lesson_title)
{
    if (header == QStringLiteral("课程名"))
        return lesson_title;
    return header + QLatin1Char('-') + lesson_title;
}

void two::table_clicked(QTableWidgetItem *item)
{
    if (!item)
        return;
    const QTableWidgetItem *header = tableWidget->horizontalHeaderItem(item->column());
    const QString header_text = header ? header->text() : QString();
    // The title and path travel as item data, so a "#" inside either cannot split them wrongly.
    const QString lesson_title = item->data(TitleRole).toString();
    const QString path = item->data(PathRole).toString();
    Q_EMIT select_signal(lesson_name(header_text, lesson_title), path);
}
