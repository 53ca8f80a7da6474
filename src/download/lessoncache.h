#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <functional>

struct FetchResult;

// A lesson's own folder below the cache folder, cache/<key>/, holding its segment files and
// a marker file that says the folder is this tool's. Nothing without the marker is ever
// removed. Segment files are written under a temporary name and renamed when whole, and
// beside each a sidecar keeps what the server said of it (its length and validators): when a
// lesson that failed, was given up or was cut off is started again, a file is used only while
// it is a plain file of one name whose length is the one recorded; the rest is fetched.
class LessonCache {
public:
    // What the server said of a cached file when it was fetched.
    struct About {
        qint64 length = -1;          // the bytes in the file
        qint64 resource_length = -1; // the whole resource's, when told
        QByteArray etag;
        QByteArray last_modified;

        bool has_validators() const { return !etag.isEmpty() || !last_modified.isEmpty(); }
    };

    // The folder under the save root that holds the lesson folders.
    static QString root_name() { return QStringLiteral("cache"); }

    // Lesson folders untouched for this long are removed at the start of a walk.
    static constexpr qint64 max_idle_seconds = 7 * 24 * 60 * 60;

    // The folder name for a lesson: a readable prefix of the lesson id, "~", and 12 hex
    // digits of a hash of the lesson id and the playlist address.
    static QString key(const QString &lesson_id, const QString &playlist_url);

    // Removes the marked lesson folders in cache_root whose newest file is older than
    // max_idle_seconds at now; returns how many went. Only files named as this tool names
    // them go, a folder holding folders of its own is left whole, and links are never
    // followed: neither a cache folder that is a link nor links inside it. The cache folder
    // itself stays.
    static int remove_idle(const QString &cache_root, const QDateTime &now = QDateTime::currentDateTimeUtc(),
                           qint64 max_idle = max_idle_seconds);

    LessonCache(const QString &cache_root, const QString &key);

    // Makes the folder with its marker, or takes up the marked folder an earlier start left
    // (its leftover temporary files removed, its whole segment files noted for reuse; files
    // that are links or have other names too are removed, never trusted). Throws
    // DownloadError when the cache folder is a link, or when a file, a link or a folder
    // without the marker is in the way.
    void open();

    QString folder() const { return folder_; }
    QString file_path(const QString &cache_file_name) const;

    // Whether a whole segment file of this name was there when the folder was opened.
    bool holds(const QString &cache_file_name) const { return held_.contains(cache_file_name); }
    // What the server said of a held file.
    About about(const QString &cache_file_name) const { return held_.value(cache_file_name); }
    int held_count() const { return held_.size(); }

    // Keeps what the server said of a file just fetched, in its sidecar, written whole or
    // not at all; a file without one is not used again.
    void note(const QString &cache_file_name, const FetchResult &result);
    // Removes the held files and their sidecars: they are fetched anew.
    void discard();
    // The same for one held file.
    void drop(const QString &cache_file_name);

    // Removes the folder with everything in it, once the lesson is complete.
    // between_files runs after each file, so the caller can serve its event loop: taking
    // back the space of a large file can hold the thread for several milliseconds.
    void remove(const std::function<void()> &between_files = {});

    // Whether folder is a plain folder (not a link) carrying a marker written by this tool
    // (a plain file, not a link).
    static bool is_marked(const QString &folder);

private:
    QString folder_;
    QHash<QString, About> held_;
};
