#pragma once

#include <QCoreApplication>
#include <QString>

#include <atomic>
#include <functional>

class HttpFetch;
class LessonStream;
struct PlaylistSegment;

// Whether the save folder has room for a lesson before any of its segments is fetched:
// its estimated size twice (the parts in the cache and the MP4 made of them) and a
// reserve. The estimate is exact where the playlist gives byte ranges; otherwise it is the
// variant's BANDWIDTH times the duration, when a master playlist named one; otherwise the
// first segment's size times the number of segments. The server is asked about the first
// segment only when the room could fall short: not when even a bitrate far above any
// lesson's over the playlist's whole duration would fit.
class FreeSpaceCheck {
    Q_DECLARE_TR_FUNCTIONS(FreeSpaceCheck)

public:
    static constexpr qint64 reserve_bytes = qint64(200) * 1024 * 1024;
    // Bits per second no lesson's video comes near: a 1080p stream runs at 3 to 8.
    static constexpr qint64 ceiling_bits_per_second = 100 * 1000 * 1000;

    // The bytes a folder's file system has free for the user; -1 when it cannot tell.
    using FreeSpace = std::function<qint64(const QString &folder)>;
    // How free space is read from now on; an empty function restores QStorageInfo.
    static void set_free_space(FreeSpace free_space);

    // fetch and cancelled as LessonStream takes them.
    FreeSpaceCheck(HttpFetch &fetch, const std::atomic<bool> &cancelled);

    // Throws DiskSpaceShortage when folder (or, while it does not exist, the nearest folder
    // above it that does) has too little room for the lesson. Nothing is said when neither
    // the size nor the room can be told: the fetch then meets whatever comes.
    void require(const QString &folder, const LessonStream &stream);

    // The lesson's estimated size in bytes; -1 when nothing tells. May ask the server
    // about the first segment.
    qint64 estimate(const LessonStream &stream);

private:
    // What the playlist tells of the lesson's size without asking the server.
    struct Tally {
        qint64 ranged_bytes = 0; // the segments with byte ranges, exactly
        qint64 unranged = 0;     // the segments without
        double unranged_seconds = 0;
        bool every_duration = true; // every segment without a range has its EXTINF duration
        const PlaylistSegment *first_unranged = nullptr;
    };
    static Tally tally(const LessonStream &stream);
    // The size the playlist tells by ranges or BANDWIDTH; -1 when it tells none.
    static qint64 told_size(const LessonStream &stream, const Tally &tally);

    // The size of the resource at address: its length as a HEAD reply gives it, or else
    // the body fetched; -1 when neither comes.
    qint64 size_of(const QString &address);

    HttpFetch &fetch_;
    const std::atomic<bool> &cancelled_;
};
