#pragma once

#include <QDateTime>

#include <functional>
#include <QSet>
#include <QString>

// A lesson's own folder below the cache folder, cache/<key>/, holding its segment files and
// a marker file that says the folder is this tool's. Nothing without the marker is ever
// removed. Segment files are written under a temporary name and renamed when whole, so a
// file under its cache name is complete: when a lesson that failed, was given up or was cut
// off is started again, the segments already there are used and only the rest fetched.
class LessonCache {
public:
    // The folder under the save root that holds the lesson folders.
    static QString root_name() { return QStringLiteral("cache"); }

    // Lesson folders untouched for this long are removed at the start of a walk.
    static constexpr qint64 max_idle_seconds = 7 * 24 * 60 * 60;

    // The folder name for a lesson: a readable prefix of the lesson id, "~", and 12 hex
    // digits of a hash of the lesson id and the playlist address.
    static QString key(const QString &lesson_id, const QString &playlist_url);

    // Removes the marked lesson folders in cache_root whose newest file is older than
    // max_idle_seconds at now; returns how many went. The cache folder itself stays.
    static int remove_idle(const QString &cache_root, const QDateTime &now = QDateTime::currentDateTimeUtc(),
                           qint64 max_idle = max_idle_seconds);

    LessonCache(const QString &cache_root, const QString &key);

    // Makes the folder with its marker, or takes up the marked folder an earlier start left
    // (its leftover temporary files removed, its whole segment files noted for reuse).
    // Throws DownloadError when a file, a link or a folder without the marker is in the way.
    void open();

    QString folder() const { return folder_; }
    QString file_path(const QString &cache_file_name) const;

    // Whether a whole segment file of this name was there when the folder was opened.
    bool holds(const QString &cache_file_name) const { return whole_at_open_.contains(cache_file_name); }

    // Removes the folder with everything in it, once the lesson is complete.
    // between_files runs after each file, so the caller can serve its event loop: taking
    // back the space of a large file can hold the thread for several milliseconds.
    void remove(const std::function<void()> &between_files = {});

    // Whether folder is a plain folder (not a link) carrying a marker written by this tool
    // (a plain file, not a link).
    static bool is_marked(const QString &folder);

private:
    QString folder_;
    QSet<QString> whole_at_open_;
};
