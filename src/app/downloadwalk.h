#pragma once

#include "downloadobserver.h"
#include "filemanager.h"
#include "selection.h"
#include "walkprogress.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class DownM3u8;
class DuplicatePrompt;
class HttpEngine;
class QMainWindow;
class SiteClient;
class StatusLine;
class Ui_MainWindow;

// A download walk through lessons of the selection, for the start button or for a retry of
// chosen rows, and what the user can do with it: stop it while it runs, learn how each
// lesson ended, open the folder it wrote to. Shows its progress in the rows, the title and
// the status line, and its summary in the status line when it ends.
class DownloadWalk : public QObject, private DownloadObserver {
    Q_OBJECT

public:
    struct Outcome {
        WalkProgress::State state = WalkProgress::State::None;
        QString output_file; // the joined video, for a lesson done
    };
    struct Summary {
        int done = 0;
        int skipped = 0;
        int failed = 0; // failed or given up
        bool stopped = false;
    };

    DownloadWalk(QMainWindow *window, Ui_MainWindow &ui, SiteClient &site, HttpEngine &engine,
                 DuplicatePrompt *prompt, StatusLine &status);
    ~DownloadWalk() override;

    static QString start_text() { return QStringLiteral("开始下载"); }
    static QString stop_text() { return QStringLiteral("停止下载"); }

    // Walks the lessons in their order into grade_folder below save_root (all three taken
    // as they are at the call: the window may change its own meanwhile), with a new
    // downloader kept in downloader, and returns when the walk has ended. A save root that
    // is no folder, or that another walk writes to, is refused with a message.
    void run(QVector<SelectionEntry> lessons, QString save_root, QString grade_folder,
             std::unique_ptr<DownM3u8> &downloader);
    bool running() const { return running_; }

    // Ends the running walk at once: its transfers are aborted, the lesson in progress is
    // neither recorded nor reported and keeps its cache for the next start, the lessons
    // not reached stay waiting.
    void stop();
    // The window closes: the walk ends as on stop, and shows nothing more.
    void abort_for_close();

    // How the lesson ended in the last walk that reached it.
    Outcome outcome(const QString &lesson_name) const { return outcomes_.value(lesson_name); }
    // The lesson left the selection.
    void forget(const QString &lesson_name) { outcomes_.remove(lesson_name); }
    void forget_all() { outcomes_.clear(); }
    Summary summary() const { return summary_; }
    static QString summary_text(const Summary &summary);

    // Shows a done lesson's video in its folder.
    void open_output_folder(const QString &lesson_name);

    FileManager file_manager;

Q_SIGNALS:
    void started();
    void finished();

private:
    void lesson_started(int segments) override;
    void segment_done(int done, int segments, qint64 bytes) override;
    void merging() override;
    void lesson_done() override;
    void lesson_skipped() override;
    void lesson_given_up() override;

    bool refuses(const QString &save_root);
    void walk(const QVector<SelectionEntry> &lessons, const QString &save_root, const QString &grade_folder);
    void finish_lesson(WalkProgress::State state);
    QString download_lesson(const SelectionEntry &entry, const QString &grade_folder);
    void show_info(const QString &text);

    QMainWindow *window_;
    Ui_MainWindow &ui_;
    SiteClient &site_;
    HttpEngine &engine_;
    DuplicatePrompt *prompt_;
    StatusLine &status_;

    bool running_ = false;
    bool stop_asked_ = false;
    bool closing_ = false;
    DownM3u8 *downloader_ = nullptr; // of the running walk
    WalkProgress *progress_ = nullptr;
    // The lesson in progress: its name and where its video goes.
    QString current_name_;
    QString current_output_;
    QHash<QString, Outcome> outcomes_;
    Summary summary_;
};
