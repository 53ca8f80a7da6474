#pragma once

#include "downloadobserver.h"
#include "lessonmeter.h"
#include "lessonstate.h"
#include "selectionlist.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QVector>

class QWidget;
class TaskbarProgress;
class StatusLine;

// Shows a download walk in the main window: the state of each lesson in its row of the
// selection list (item data for the progress delegate, the tooltips and what a screen
// reader says for the row: its phase, segments, size, speed and time left), and the walk's
// place, counts and time left in the status line and the window title, which is restored
// when the walk ends.
//
// Rows are found by their lesson name at every change, so rows deleted or added during the
// walk are simply not touched.
class WalkProgress : public DownloadObserver {
    Q_DECLARE_TR_FUNCTIONS(WalkProgress)

public:
    using State = LessonState;
    static constexpr int StateRole = SelectionList::StateRole;
    static constexpr int ShareRole = SelectionList::ShareRole;

    // Marks the rows of lesson_names as waiting and puts the progress in the title.
    // status may be null.
    WalkProgress(QWidget *window, SelectionList &list, const QStringList &lesson_names, StatusLine *status = nullptr);
    // Restores the title.
    ~WalkProgress() override;
    WalkProgress(const WalkProgress &) = delete;
    WalkProgress &operator=(const WalkProgress &) = delete;

    // The walk turns to the lesson at index of lesson_names.
    void begin_lesson(int index);
    void lesson_failed(const QString &cause);
    // The walk was stopped in the middle of the lesson in progress.
    void lesson_stopped();
    // The lesson in progress was not begun after all, for the reason: it waits again.
    void lesson_waits(const QString &reason);
    // The walk's share, its waits and its failures go to the taskbar button too.
    void set_taskbar(TaskbarProgress *taskbar) { taskbar_ = taskbar; }
    // Rows were added or deleted: a lesson whose row was deleted counts no more in the
    // walk's place in the title and the status line.
    void list_changed();

    void lesson_started(int segments) override;
    void lesson_size_known(qint64 bytes) override;
    void output_size(qint64 bytes) override;
    void segment_done(int done, int segments, qint64 bytes) override;
    void merging() override;
    void lesson_joined_as_is() override;
    void lesson_done() override;
    void lesson_skipped() override;
    void lesson_given_up() override;
    void retrying(int retry) override;

    // A request of the lesson in progress met a transient fault and tries again, for the
    // retry-th time, in delay_ms.
    void retry_waits(int retry, qint64 delay_ms);
    // The network is taken as gone and the next try goes out in next_try_ms; called again
    // as the time runs down.
    void network_waits(qint64 next_try_ms);
    // The network answers again, or a try was made: the row shows the lesson's progress.
    void retry_over();
    // Body bytes came in from the network.
    void arrived(qint64 bytes);
    // Once a second: the speed and the times left move on.
    void tick();

    // The walk as a whole, 0 to 1, as the title shows it.
    double overall_share() const;
    // Lessons of the walk that failed or were given up so far.
    int failed_count() const;
    // Seconds the walk has still to go, from the lesson in progress and the mean time of
    // the lessons done; -1 while there is nothing to reckon from.
    qint64 seconds_left() const;

    // The words of a state for a tooltip; detail follows where the state has one.
    static QString describe(State state, const QString &detail = QString());

private:
    void set_state(State state, double share, const QString &detail = QString());
    void finish_lesson(State state, const QString &detail = QString());
    void read_list();
    void show_title();
    // Scrolls the list up or down so the lesson's row shows, never sideways.
    void show_row(int index);
    // The lesson's progress for its row, with what it waits for, if anything.
    QString detail() const;
    // "完成 2 · 失败 1 · 约剩 1 小时 20 分".
    QString counts_text() const;
    int count_of(State state) const;

    QWidget *window_;
    SelectionList &list_;
    StatusLine *status_;
    TaskbarProgress *taskbar_ = nullptr;
    QStringList lesson_names_;
    QString title_;
    int current_ = -1;
    QVector<State> ends_;    // by index of lesson_names_: how each finished, None until then
    QVector<bool> listed_;   // by index of lesson_names_: the row is in the list
    double share_ = 0; // of the lesson in progress
    bool joined_as_is_ = false; // the lesson in progress
    bool lesson_open_ = false;  // a lesson is on its way, not yet ended or stopped
    bool reading_page_ = false; // the lesson in progress: before its playlist
    qint64 output_bytes_ = -1;  // the lesson in progress: its joined file's size
    LessonMeter meter_;
    QString waiting_note_;    // a retry or the network the lesson waits for
    bool network_gone_ = false;
    QElapsedTimer lesson_clock_;
    QVector<qint64> done_ms_; // how long each lesson done in this walk took
};
