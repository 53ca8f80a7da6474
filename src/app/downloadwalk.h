#pragma once

#include "downloadobserver.h"
#include "filemanager.h"
#include "lessonfailure.h"
#include "lessonstate.h"
#include "selection.h"
#include "taskbarprogress.h"
#include "walknotice.h"
#include "walkprogress.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class DownM3u8;
class DuplicatePrompt;
class HttpEngine;
class QWidget;
class SelectionList;
class SiteClient;
class SleepInhibitor;
class StatusLine;
class WalkLock;

// A download walk through lessons of the selection, for the start button or for a retry of
// chosen rows, and what the user can do with it: stop it while it runs, learn how each
// lesson ended, open the folder it wrote to. Shows its progress in the rows, the title and
// the status line, and its summary in the status line when it ends.
//
// The questions about lessons already recorded all come first, before anything is
// fetched; after them nothing holds the walk up but the user. A lesson that fails does not
// either: its row says why and the walk goes on at once; when the walk ends, one message
// lists every lesson that failed. The walk follows the list: a lesson whose row is deleted
// before its turn is left out, one deleted while it downloads is stopped, and neither
// counts in the summary.
class DownloadWalk : public QObject, private DownloadObserver {
    Q_OBJECT

public:
    struct Outcome {
        LessonState state = LessonState::None;
        QString output_file; // the joined video, for a lesson done
    };
    struct Summary {
        int done = 0;
        int skipped = 0;
        int failed = 0; // failed or given up
        int waiting = 0; // with Sum::WholeList: rows not yet done, skipped or failed
        bool stopped = false;
    };
    struct FailedLesson {
        QString lesson_name;
        LessonFailure failure;
    };

    // message_parent: the widget the walk's questions and messages belong to (the start
    // button); its window shows the walk's progress in its title.
    DownloadWalk(QWidget *message_parent, SelectionList &list, SiteClient &site, HttpEngine &engine,
                 DuplicatePrompt *prompt, StatusLine &status);
    ~DownloadWalk() override;

    static QString start_text() { return QStringLiteral("开始下载"); }
    static QString stop_text() { return QStringLiteral("停止下载"); }

    // What the summary at the walk's end counts: the lessons of the walk, or every row of
    // the list by its last outcome (after a retry of some rows, the others still count).
    enum class Sum { Walked, WholeList };

    // Walks the lessons in their order into grade_folder below save_root (all three taken
    // as they are at the call: the window may change its own meanwhile), with a new
    // downloader, and returns when the walk has ended. A save root that is no folder, or
    // that another walk writes to, is refused with a message.
    void run(QVector<SelectionEntry> lessons, QString save_root, QString grade_folder, Sum sum = Sum::Walked);
    bool running() const { return running_; }
    // The downloader of the latest walk, kept until the next one starts; null before the
    // first. A lesson stopped on its own gets the walk a new one.
    DownM3u8 *downloader() const { return downloader_.get(); }
    HttpEngine &engine() const { return engine_; }

    // Ends the running walk at once: its transfers are aborted, the lesson in progress is
    // neither recorded nor reported and keeps its cache for the next start, the lessons
    // not reached stay waiting.
    void stop();
    // The window closes: the walk ends as on stop, and shows nothing more.
    void abort_for_close();
    // As abort_for_close(), for a process the system ends as soon as this returns: the
    // merge's partial file is removed and the save folder's lock released before it does.
    void abandon();

    // How the lesson ended in the last walk that reached it.
    Outcome outcome(const QString &lesson_name) const { return outcomes_.value(lesson_name); }
    // A lesson waits for the next start (one restored from the last run of the program).
    void mark_waiting(const QString &lesson_name) { outcomes_.insert(lesson_name, Outcome{LessonState::Waiting, QString()}); }
    // The lesson left the selection: the running walk leaves it out, and stops it when it
    // is the lesson in progress.
    void forget(const QString &lesson_name);
    void forget_all();
    Summary summary() const { return summary_; }
    static QString summary_text(const Summary &summary);
    // The lessons that failed or were given up in the last walk, in walk order, of those
    // still in the list.
    QVector<FailedLesson> failures() const { return failures_; }
    // The message a walk with failures ends with: its text and its details.
    static QString failures_text(const QVector<FailedLesson> &failures);
    static QString failures_details(const QVector<FailedLesson> &failures);

    // Shows a done lesson's video in its folder.
    void open_output_folder(const QString &lesson_name);

    FileManager file_manager;

Q_SIGNALS:
    void started();
    void finished();
    // The walk took a new downloader: at its start, and after a lesson stopped on its own.
    void downloader_changed(DownM3u8 *downloader);
    // The system woke from a sleep during the walk: transfers under way may have died in it.
    void resumed_from_sleep();
    // The walk came to its end without a stop or a close: what the user asked to follow a
    // walk may follow now. Comes before any message of the walk's end waits for a click.
    void ended_by_itself();

private:
    void lesson_started(int segments) override;
    void lesson_size_known(qint64 bytes) override;
    void output_size(qint64 bytes) override;
    void segment_done(int done, int segments, qint64 bytes) override;
    void merging() override;
    void lesson_recorded() override;
    void lesson_joined_as_is() override;
    void lesson_done() override;
    void lesson_skipped() override;
    void lesson_given_up() override;
    void retrying(int retry) override;

    bool refuses(const QString &save_root);
    void walk(const QVector<SelectionEntry> &lessons, const QString &save_root, const QString &grade_folder);
    // Runs one lesson of the walk at index; tried_before: how long a first try of it went
    // on retrying, -1 for its first try.
    void walk_lesson(int index, const SelectionEntry &entry, const QString &save_root, const QString &grade_folder,
                     qint64 tried_before = -1);
    // Shows and prints the engine's retries and waits for the network while scope lives.
    void watch_retries(QObject &scope);
    void finish_lesson(LessonState state);
    LessonFailure download_lesson(const SelectionEntry &entry, const QString &grade_folder);
    void show_info(const QString &text);
    bool is_listed(const QString &lesson_name) const;
    // After a lesson was stopped on its own, the next one gets a downloader that is not
    // cancelled, with the answers of the duplicate prompt kept.
    void renew_downloader(const QString &save_root);
    // Sums up the lessons of the walk still in the list (with Sum::WholeList every row of
    // the list), and keeps the walk's failures.
    void sum_up(const QStringList &names, Sum sum);
    void show_failures();

    QWidget *message_parent_;
    SelectionList &list_;
    SiteClient &site_;
    HttpEngine &engine_;
    DuplicatePrompt *prompt_;
    StatusLine &status_;

    bool running_ = false;
    bool stop_asked_ = false;
    bool closing_ = false;
    bool skip_current_ = false; // the lesson in progress left the list
    std::unique_ptr<DownM3u8> downloader_;
    WalkLock *lock_ = nullptr;       // of the running walk
    SleepInhibitor *awake_ = nullptr; // of the running walk
    WalkProgress *progress_ = nullptr;
    // The lesson in progress: its name and where its video goes.
    QString current_name_;
    int current_index_ = -1;
    QString current_output_;
    // Lessons of the running walk that failed in a way that may pass, by index, to be tried
    // once more at its end, and how long their first try went on retrying.
    QVector<int> again_;
    QHash<QString, qint64> tried_ms_;
    QHash<QString, Outcome> outcomes_;
    // How each lesson of the running walk ended, and why those that failed did.
    QHash<QString, LessonState> ends_;
    QVector<FailedLesson> walk_failures_;
    Summary summary_;
    QVector<FailedLesson> failures_;
    // Why the running walk ended before a lesson's segments: the save folder's disk is too
    // full for it; empty while there is room.
    QString no_room_;
    TaskbarProgress taskbar_;
    WalkNotice notice_;
};
