/*
 * Checks that a folder has room for a lesson and throws DiskSpaceShortage when it hasn't.
 * require() reads the free space, then sizes the lesson by the cheapest means that answers:
 * tally() sums up the playlist, told_size() turns the sums into bytes, and only when the ceiling
 * check fails too does it call estimate(), which asks the server through size_of(). A size or a
 * free space of -1 means unknown, and require() then returns without complaint. The reader of free
 * space is one static function object that all instances share.
 */
#include "freespacecheck.h"

#include "diskspaceshortage.h"
#include "downloadcancelled.h"
#include "httpfetch.h"
#include "lessonstream.h"

#include <QFileInfo>
#include <QStorageInfo>

namespace {
// A segment whose length a HEAD reply does not tell is fetched to learn it, up to this.
constexpr qint64 max_probe_bytes = qint64(256) * 1024 * 1024;

qint64 storage_free_space(const QString &folder)
{
    const QStorageInfo storage(folder);
    return storage.isValid() && storage.isReady() ? storage.bytesAvailable() : -1;
}

FreeSpaceCheck::FreeSpace &free_space_source()
{
    static FreeSpaceCheck::FreeSpace source = storage_free_space;
    return source;
}

// The folder itself, or the nearest one above it that exists: the save root may be made
// only when the first lesson writes.
QString existing_folder(const QString &folder)
{
    QString path = QFileInfo(folder).absoluteFilePath();
    while (!QFileInfo(path).isDir()) {
        const QString parent = QFileInfo(path).absolutePath();
        // A root is its own parent, so a path with no existing folder above it, such as one on a
        // missing drive, ends the loop here.
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}
} // namespace

void FreeSpaceCheck::set_free_space(FreeSpace free_space)
{
    free_space_source() = free_space ? std::move(free_space) : storage_free_space;
}

FreeSpaceCheck::FreeSpaceCheck(HttpFetch &fetch, const std::atomic<bool> &cancelled)
    : fetch_(fetch), cancelled_(cancelled)
{
}

void FreeSpaceCheck::require(const QString &folder, const LessonStream &stream)
{
    const qint64 available = free_space_source()(existing_folder(folder));
    if (available < 0)
        return;
    const Tally counted = tally(stream);
    qint64 size = told_size(stream, counted);
    if (size < 0) {
        // A segment without a duration would add nothing to the ceiling, so this shortcut needs
        // them all. For 600 unranged seconds the ceiling is 12,500,000 * 600 = 7,500,000,000
        // bytes; with 15,209,715,200 bytes free the server is not asked.
        if (counted.every_duration) {
            const double ceiling = double(counted.ranged_bytes)
                                   + double(ceiling_bits_per_second) / 8 * counted.unranged_seconds;
            if (2 * ceiling + double(reserve_bytes) <= double(available))
                return;
        }
        size = estimate(stream);
        if (size < 0)
            return;
    }
    const qint64 needed = 2 * size + reserve_bytes;
    if (available < needed)
        throw DiskSpaceShortage(needed, available);
}

qint64 FreeSpaceCheck::estimate(const LessonStream &stream)
{
    const Tally counted = tally(stream);
    const qint64 told = told_size(stream, counted);
    if (told >= 0)
        return told;
    // first_unranged is set here, since told_size() answers whenever no segment lacks a range.
    // With 1,000 ranged bytes, a first unranged segment of 2,000 bytes and three unranged segments
    // the estimate is 7,000.
    const qint64 first = size_of(counted.first_unranged->absolute_uri);
    return first < 0 ? -1 : counted.ranged_bytes + first * counted.unranged;
}

FreeSpaceCheck::Tally FreeSpaceCheck::tally(const LessonStream &stream)
{
    Tally counted;
    for (const PlaylistSegment &segment : stream.segments()) {
        if (segment.range.is_set()) {
            counted.ranged_bytes += segment.range.length;
            continue;
        }
        if (!counted.first_unranged)
            counted.first_unranged = &segment;
        ++counted.unranged;
        counted.unranged_seconds += segment.duration;
        counted.every_duration = counted.every_duration && segment.duration > 0;
    }
    return counted;
}

qint64 FreeSpaceCheck::told_size(const LessonStream &stream, const Tally &tally)
{
    if (tally.unranged == 0)
        return tally.ranged_bytes;
    // The rate is in bits, hence the 8: 4,000,000 over 600 seconds gives 300,000,000 bytes.
    if (stream.bandwidth() > 0 && tally.unranged_seconds > 0)
        return tally.ranged_bytes + qint64(double(stream.bandwidth()) / 8 * tally.unranged_seconds);
    return -1;
}

qint64 FreeSpaceCheck::size_of(const QString &address)
{
    const FetchResult head = fetch_.head(address);
    // The flag is read as well, as it may be set when the transfer has already ended by itself.
    if (head.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    if (head.ok() && head.resource_length > 0)
        return head.resource_length;
    QByteArray body;
    const FetchResult whole = fetch_.to_memory(address, &body, max_probe_bytes);
    if (whole.status == FetchResult::Cancelled || cancelled_)
        throw DownloadCancelled();
    return whole.ok() ? body.size() : -1;
}
