#pragma once

#include "duplicateprompt.h"
#include "fetchsettings.h"
#include "httpfetch.h"
#include "lessoncache.h"
#include "mediacheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class DownloadObserver;
class HttpEngine;
class LessonMerge;
class LessonStream;
class SegmentWalk;
class QWidget;

// Downloads the lessons of one start of the download: consults the download record
// ("ydown.txt" under the save root), asks about lessons already recorded, fetches every
// segment of a lesson's HLS playlist into the lesson's own folder below "cache" (retrying
// time-outs), joins them into "<grade>/<lesson>.mp4", records the lesson and removes its
// cache folder; a lesson that does not complete keeps it, and its next start resumes.
//
// The lesson's order of steps and its console lines; each step's rules belong to the class
// that does it: the playlist and its keys to LessonStream, whether kept parts may be
// reused to LessonCache, the fetch to SegmentWalk, what counts as a sound part to
// MediaCheck, the output file to LessonMerge, the record to RecordFile.
//
// Segments are fetched several at a time (SegmentWalk) while the event loop keeps
// running; the console lines and outcomes are those of fetching them one by one.
// Every failure other than segment time-outs leaves down_message_box as a DownloadError
// naming its cause; cancel() makes the lesson in progress stop with DownloadCancelled.
// Progress goes to standard output as plain UTF-8 lines.
class DownM3u8 {
    Q_DECLARE_TR_FUNCTIONS(DownM3u8)

public:
    // prompt is not owned and must outlive the downloader; without one, every recorded
    // lesson is downloaded again as if the user had answered No.
    // With an engine of its own.
    DownM3u8(const QString &download_path, DuplicatePrompt *prompt, const FetchSettings &settings = {});
    // On a shared engine, which must outlive the downloader.
    DownM3u8(const QString &download_path, DuplicatePrompt *prompt, HttpEngine &engine);
    ~DownM3u8();
    DownM3u8(const DownM3u8 &) = delete;
    DownM3u8 &operator=(const DownM3u8 &) = delete;

    // A lesson of a walk, as the record may hold it: its id and its file names, today's first.
    struct RecordKey {
        QString id;
        QStringList file_names;
    };
    // Asks about every lesson of a walk that the record holds, in the walk's order and before
    // any lesson is fetched: a walk left to run overnight meets no question. 全部跳过 and
    // 全部重新下载 answer for the rest. From then on this downloader asks no more: a lesson
    // answered 重新下载 is downloaded again, any other recorded lesson is skipped. A lesson
    // whose record cannot be read is left to meet that fault at its turn. Returns early when
    // the downloader is cancelled while a question is open.
    void ask_ahead(QWidget *parent, const QVector<RecordKey> &lessons);
    // Whether the lesson was answered 跳过 (or 全部跳过) before the walk: then skip_lesson()
    // stands for down_message_box, and its page need not be fetched.
    bool skips(const QString &subject_id) const;
    // Skips a lesson answered so: the console line, and the observer told.
    void skip_lesson(const QString &subject_name);
    // Takes the answers given to an earlier downloader of the same walk.
    void keep_answers_of(const DownM3u8 &earlier);

    // The entry for one lesson: duplicate test, prompt or remembered answer, download.
    // obj: parent of the prompt; path: the grade folder's name below the save root;
    // earlier_names: file names earlier versions gave the lesson, under which the record
    // may hold it too.
    void down_message_box(QWidget *obj, const QString &m3u8_url, const QString &subject_id,
                          const QString &subject_name, const QString &path,
                          const QStringList &earlier_names = QStringList());

    // Whether a line of the record is the lesson's own: one of its file names immediately
    // followed by its id. Creates a missing record empty and cuts off a last line torn by a
    // crash.
    bool exist_id(const QString &subject_id, const QStringList &file_names);

    // Downloads, merges and records one lesson, or logs it as given up when a segment
    // keeps timing out.
    void get_m3u8(const QString &m3u8_url, const QString &subject_id, const QString &subject_name,
                  const QString &path);

    // Fetches url (only range of it, when set) into filename with up to five retries after
    // time-outs. Returns 1 when the first attempt or the first retry succeeds, k when
    // retry k (2 to 5) does, and 6 when every attempt timed out.
    // check, when set, judges the first bytes of each reply; result, when set, receives the
    // last attempt's result.
    int check_down(const QString &url, const QString &filename, const ByteRange &range = ByteRange(),
                   const std::function<QString(const QByteArray &, const QString &)> &check = {},
                   FetchResult *result = nullptr);

    // Makes save root + "/" + path when nothing is there; returns that path.
    QString create_dir(const QString &path);

    // Appends subject and a line end, in UTF-8, to the text file path_file_name.
    void create_write_txt(const QString &path_file_name, const QString &subject);

    // Stops the lesson in progress at once (its transfers are aborted) and refuses later
    // lessons. Call it on the thread that runs the downloader.
    void cancel();
    // Cancels, and returns only once the merge in progress has stopped and removed its
    // partial file: the process is about to be ended by the system.
    void abandon();
    bool is_cancelled() const { return cancelled_; }

    // Tells observer how each lesson gets on (not owned; null: nobody listens).
    void set_observer(DownloadObserver *observer);

    const QString download_path;
    // The remembered answer of the duplicate prompt: 0 ask, 1 skip recorded lessons,
    // 2 download recorded lessons again.
    int yes_to_all = 0;

private:
    struct LessonJob;
    // The lesson's job, its keys and sections fetched: a part kept from an earlier start
    // that passes its check is held, not fetched again.
    LessonJob build_job(LessonStream &stream, LessonCache &cache);

    // Asks the server about the first part kept from an earlier start: when it has changed
    // since, every kept part is discarded and fetched anew.
    void check_cache_current(const LessonStream &stream, LessonCache &cache);
    // Whether the server's bytes at the end of a kept part are the file's.
    bool same_tail(const LessonCache::HeldPart &part, const LessonCache &cache);
    // Fetches every key the segments name once per key address, and every initialisation
    // section into the lesson's cache folder, in playlist order.
    void fetch_keys_and_sections(LessonStream &stream, LessonCache &cache);
    // Whether a part kept from an earlier start is reused; one whose bytes fail check is
    // dropped with a console line, to be fetched again.
    bool reuse_kept(LessonCache &cache, const QString &name, const MediaCheck::BodyCheck &check,
                    const QByteArray &key, const QByteArray &iv, const QString &key_address);
    void serve_events();
    // Serves events, then leaves with DownloadCancelled when the walk was cancelled meanwhile.
    void let_events_run();
    // Long stretches of file work (a large cache removed) let events run every few
    // milliseconds as well, so the window never waits long.
    bool events_due() const;
    void print(const QString &line);

    // The question about a recorded lesson, and the remembered answer it sets.
    DuplicatePrompt::Answer ask_about(QWidget *parent, const QString &subject_name);

    DuplicatePrompt *prompt_;
    // The answers of ask_ahead(), by lesson id: true downloads the lesson again.
    bool asked_ahead_ = false;
    QHash<QString, bool> again_;
    DownloadObserver *observer_;
    std::unique_ptr<HttpEngine> own_engine_;
    HttpEngine *engine_;
    HttpFetch fetch_;
    SegmentWalk *walk_ = nullptr; // the segment walk in progress
    LessonMerge *merge_ = nullptr; // the merge in progress
    std::atomic<bool> cancelled_{false};
    QElapsedTimer since_events_;
};
