#pragma once

#include "lessonstate.h"
#include "selection.h"

#include <QCoreApplication>
#include <QObject>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QVector>

class QTableWidget;
class QTimer;
class QWidget;

// The selection list: one entry per row, in the order of picking, with where the lesson was
// picked (grade, week, subject), its page, its file names and what its row shows (state,
// share done). The rows of the window's table are its view, drawn from the entries and
// never read back.
//
// The entries live in the Selection given at construction (the window's), which nothing
// else changes; the table's rows are in the same order.
class SelectionList : public QObject {
    Q_OBJECT

public:
    enum Column { DeleteColumn, GradeColumn, WeekColumn, SubjectColumn, NameColumn, ColumnCount };
    // Item data of a row's name cell, for the progress bar drawn in it: the state (an int of
    // LessonState) and the share done, 0 to 1.
    enum Role { StateRole = Qt::UserRole + 20, ShareRole };

    SelectionList(QTableWidget *view, Selection &selection);

    // Appends the lesson picked under grade, week and subject, with the file names it is
    // saved and recorded under; false, with the row already listed lit up, when the lesson
    // is in the list.
    bool add(const QString &lesson_name, const QString &path, const QString &grade_name, const QString &week_name,
             const QString &subject_name);
    // Removes the rows and their entries.
    void remove_rows(QVector<int> rows);
    // Removes every row and every entry.
    void clear();
    // The list's 删除 (menu or Delete key): several rows go only after a question.
    void remove_chosen_rows(const QVector<int> &rows);
    // 清空选项: asks, under asker, whether to clear the selected rows or the whole list.
    void clear_asking(QWidget *asker);

    int row_count() const { return selection_.size(); }
    // The row of the lesson, or -1.
    int row_of(const QString &lesson_name) const { return selection_.index_of(lesson_name); }
    // The row whose 删除 button is button, or -1.
    int row_of_button(const QObject *button) const;
    bool contains(const QString &lesson_name) const { return selection_.contains(lesson_name); }
    const SelectionEntry &entry(int row) const { return selection_.at(row); }
    QString lesson_name(int row) const;
    QStringList lesson_names() const;

    // Shows the lesson's state in its row: the progress bar, the tooltips (each cell's text,
    // then words) and what a screen reader says. Nothing when the lesson is not listed.
    void show_state(const QString &lesson_name, LessonState state, double share, const QString &words);
    // Scrolls the list up or down so the lesson's row shows, never sideways.
    void scroll_to(const QString &lesson_name);
    // Brings a row into view and lights it up for a moment.
    void flash(int row);

    // What a screen reader says for a lesson's row: its name, then its state in words.
    static QString accessible_text(const QString &lesson_name, const QString &words);

Q_SIGNALS:
    // Rows went, or all of them.
    void removed(const QStringList &lesson_names);
    void cleared();

private:
    void set_tooltips(int row, const QString &words);
    void unflash();

    QTableWidget *view_;
    Selection &selection_;
    QTimer *flash_timer_;
    QPersistentModelIndex flashed_; // a cell of the row lit up, while it is
};
