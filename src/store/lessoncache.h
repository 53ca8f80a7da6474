#pragma once

#include "playlist.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

struct FetchResult;

// A lesson's own folder below the cache folder, cache/<key>/, holding its segment files and
// a marker file that says the folder is this tool's. Nothing without the marker is ever
// removed. Segment files are written under a temporary name and renamed when whole, and
// beside each a sidecar keeps what the server said of it (its length and validators): when a
// lesson that failed, was given up or was cut off is started again, a file is used only while
// it is a plain file of one name whose length is the one recorded; the rest is fetched.
//
// The only place that names cache files and their sidecars, and that decides whether a
// part kept from an earlier start may be reused or must be fetched again: only while the
// server still has the same resource (still_current, and where it gives no validators
// same_tail) and its bytes pass the check of what arrives (reusable).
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

    // What a cache file holds: a media segment, or an initialisation section.
    enum class PartKind { Segment, InitSection };

    // The cache file name of a part of a lesson: its address's last path piece made safe
    // (a readable prefix, cut short when long), "~", 16 hex digits of a hash of the address, the
    // byte range and the kind of part as separate fields, and the piece's extension. Two parts
    // that differ in any field never share a name, whatever their addresses hold, and no name is
    // the marker, a sidecar or a temporary file.
    static QString part_file_name(const QString &absolute_uri, const ByteRange &range = ByteRange(),
                                  PartKind kind = PartKind::Segment);
    static QString segment_name(const PlaylistSegment &segment);
    static QString section_name(const PlaylistMap &map);

    // The sidecar beside a cache file, which keeps what the server said of it.
    static QString sidecar_name(const QString &cache_file_name);
    static bool is_sidecar_name(const QString &name);

    // The marker file that says a lesson folder below the cache folder is this tool's.
    static QString marker_name();

    // Whether name is one this tool gives the files of a lesson folder: a cache file, its
    // sidecar, either one's temporary file, or the marker.
    static bool is_own_name(const QString &name);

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
    QString segment_file(const PlaylistSegment &segment) const { return file_path(segment_name(segment)); }
    QString section_file(const PlaylistMap &map) const { return file_path(section_name(map)); }

    // Whether a whole segment file of this name was there when the folder was opened.
    bool holds(const QString &cache_file_name) const { return held_.contains(cache_file_name); }
    // What the server said of a held file.
    About about(const QString &cache_file_name) const { return held_.value(cache_file_name); }
    int held_count() const { return held_.size(); }

    // A part held from an earlier start, with the address it came from.
    struct HeldPart {
        QString name; // empty: nothing of the lesson is held
        QString address;
        ByteRange range; // of the resource at address, when the part is only that
    };
    // The first held part in playlist order (a segment's initialisation section before the
    // segment): the one whose server copy is asked about.
    HeldPart first_held(const QList<PlaylistSegment> &segments) const;
    // Whether what the server says of a held part now (now: a HEAD reply) is what it said
    // when the part was fetched: its ETag, or failing that its Last-Modified, and the
    // resource's length when both tell it. When not, every held part is stale.
    bool still_current(const QString &cache_file_name, const FetchResult &now) const;
    // Where the server gave no validators for a held part, neither when it was fetched nor
    // now, its length alone says little: a part re-encoded to the same length passes. Its
    // last bytes (at most compared_bytes) are then asked of the server again, at this
    // range of the resource, and compared with the file's (same_tail).
    static constexpr qint64 compared_bytes = 4096;
    bool needs_byte_check(const QString &cache_file_name, const FetchResult &now) const;
    ByteRange tail_range(const HeldPart &part) const;
    bool same_tail(const QString &cache_file_name, const QByteArray &server_bytes) const;
    // Whether the held part may be reused: fault_of judges the bytes of the file at the path
    // it is given (empty: sound). A part that fails is dropped, to be fetched anew, and
    // *fault tells why.
    bool reusable(const QString &cache_file_name, const std::function<QString(const QString &path)> &fault_of,
                  QString *fault);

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
