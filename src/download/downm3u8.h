#pragma once

#include "fetchsettings.h"
#include "httpfetch.h"
#include "playlist.h"
#include "segmentjoiner.h"

#include <QCoreApplication>
#include <QHash>
#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>

class DownloadObserver;
class DuplicatePrompt;
class HttpEngine;
class LessonCache;
class LessonMerge;
class QFile;
class SegmentWalk;
class QWidget;

// Downloads the lessons of one start of the download: consults the download record
// ("ydown.txt" under the save root), asks about lessons already recorded, fetches every
// segment of a lesson's HLS playlist into the lesson's own folder below "cache" (retrying
// time-outs), joins them into "<grade>/<lesson>.mp4", records the lesson and removes its
// cache folder; a lesson that does not complete keeps it, and its next start resumes.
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
    bool is_cancelled() const { return cancelled_; }

    // Tells observer how each lesson gets on (not owned; null: nobody listens).
    void set_observer(DownloadObserver *observer);

    const QString download_path;
    // The remembered answer of the duplicate prompt: 0 ask, 1 skip recorded lessons,
    // 2 download recorded lessons again.
    int yes_to_all = 0;

private:
    QList<PlaylistSegment> load_segments(const QString &m3u8_url);
    Playlist load_playlist(const QString &url);
    // Fetches every key the segments name once per key address, and every initialisation
    // section into the lesson's cache folder.
    void fetch_keys_and_init_sections(const QList<PlaylistSegment> &segments, LessonCache &cache);
    QByteArray fetch_key(const QString &url);
    // Refuses keys and initialisation sections whose address is one of the lesson's playlists.
    void refuse_playlist_as_part(const QList<PlaylistSegment> &segments) const;
    // Asks the server about the first part kept from an earlier start: when it has changed
    // since (validators or length), every kept part is discarded and fetched anew.
    void check_cache_current(const QList<PlaylistSegment> &segments, LessonCache &cache);
    // Runs check on the first bytes of a kept part; when they fail it the part is dropped
    // (and fetched anew), with a console line. Returns whether the part is still held.
    // An encrypted part is also checked at its end: its last block must decrypt to valid
    // padding with key and iv, so a part kept from before a key was changed is fetched again.
    bool keep_if_sound(LessonCache &cache, const QString &name,
                       const std::function<QString(const QByteArray &, const QString &)> &check,
                       const PlaylistKey &key = PlaylistKey(), const QByteArray &iv = QByteArray());
    // The check of a part's first bytes as they arrive, decrypted with its key when it has one.
    std::function<QString(const QByteArray &, const QString &)> arrival_check(const QString &address,
                                                                            const PlaylistKey &key,
                                                                            const QByteArray &iv, bool init_section,
                                                                            bool has_map) const;
    static QVector<SegmentJoiner::Part> merge_parts(const QList<PlaylistSegment> &segments, const LessonCache &cache);
    std::unique_ptr<LessonMerge> new_merge(const QVector<SegmentJoiner::Part> &parts, const QString &output) const;
    // Whether the initialisation section changes more than once along the lesson.
    static bool initialisation_sections_alternate(const QVector<SegmentJoiner::Part> &parts);
    // Refuses sections that would take more room in the output than the media itself.
    void check_section_bytes(const QVector<SegmentJoiner::Part> &parts) const;
    void serve_events();
    // Serves events, then leaves with DownloadCancelled when the walk was cancelled meanwhile.
    void let_events_run();
    // Long stretches of file work (a large cache removed) let events run every few
    // milliseconds as well, so the window never waits long.
    bool events_due() const;
    void print(const QString &line);

    DuplicatePrompt *prompt_;
    DownloadObserver *observer_;
    std::unique_ptr<HttpEngine> own_engine_;
    HttpEngine *engine_;
    HttpFetch fetch_;
    SegmentWalk *walk_ = nullptr; // the segment walk in progress
    LessonMerge *merge_ = nullptr; // the merge in progress
    std::atomic<bool> cancelled_{false};
    // The keys of the lesson in progress, by key address.
    QHash<QString, QByteArray> keys_;
    // The addresses of the lesson's playlists, as asked for and as finally answered.
    QSet<QString> playlist_addresses_;
    QElapsedTimer since_events_;
};
