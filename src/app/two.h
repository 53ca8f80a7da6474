#pragma once

#include <QMainWindow>
#include <QString>

class QAction;
class QStatusBar;
class QTableWidget;
class QTableWidgetItem;

// The course picker: a top-level window listing the lessons of one subject in one or two
// columns. A click on a lesson emits select_signal with its lesson name and page path.
// Several lessons can be selected (Ctrl or Shift click, Ctrl+A) and added together with
// Enter or the context menu, which can also add a whole column; each added lesson is one
// emission, in the picker's order (column by column, top to bottom).
class two : public QMainWindow {
    Q_OBJECT

public:
    // Item data roles under which each cell keeps its lesson title and page path.
    enum LessonRole { TitleRole = Qt::UserRole + 1, PathRole };

    two(int rows, int columns, int width, int height, const QString &title);

    int x;
    int y;
    int w;
    int h;
    QString title;
    QStatusBar *statusbar = nullptr;
    QTableWidget *tableWidget = nullptr;

    // The fixed status-bar message.
    static QString hint() { return QStringLiteral("点击课程加入下载列表"); }
    // The name a pick carries: the column label, "-" and the title; the bare title under "课程名".
    static QString lesson_name(const QString &header, const QString &lesson_title);

    void init_ui();
    void tabel(int width, int height);

    // Puts a lesson into a cell: its title shown, its page path kept, the page's address in
    // the tooltip; a lesson the download record holds is muted and says so.
    void set_lesson(int row, int column, const QString &lesson_title, const QString &path, bool recorded,
                    const QString &page_address);

    // Emits the selected lessons.
    void add_selected();
    // Emits every lesson of the column (the current cell's, from the action).
    void add_column(int column);

    QAction *add_selected_action = nullptr;
    QAction *add_column_action = nullptr;

Q_SIGNALS:
    void select_signal(const QString &lesson_name, const QString &path);

public Q_SLOTS:
    void table_clicked(QTableWidgetItem *item);

private:
    void pick(const QTableWidgetItem *item);
    void show_menu(const QPoint &pos);

    double factor_ = 1.0; // the display's scale the picker is drawn at
};
