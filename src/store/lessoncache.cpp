/*
 * Keeps a lesson's fetched parts on disk between starts, so that a lesson begun again fetches only
 * what it lacks. key names the folder, and open makes it or takes it up and fills held_, which the
 * questions about kept parts are answered from; until open has run, nothing is held. The caller
 * writes a part at the path given here and then calls note, which measures the finished file and
 * records it. note does not touch held_, so a new part counts as held only after a later open.
 * remove and remove_idle delete only in marked folders, and only names of this class's own form.
 */
#include "lessoncache.h"

#include "downloaderror.h"
#include "fetchresult.h"
#include "filecause.h"
#include "filenames.h"
#include "filesafety.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {
constexpr int max_prefix_characters = 40;
// The longest name stays far below 255 bytes: "_" 1, stem 100, "~" 1, hash 16, extension 9,
// ".about" 6 and ".part~" 6 make 139.
constexpr int max_stem_bytes = 100;
constexpr qint64 max_sidecar_bytes = 4096;

QByteArray marker_text()
{
    // is_marked compares the first line only. Changing that line would disown the folders already
    // on disk: open would refuse them and remove_idle would pass them by.
    return "This folder holds the segment files of one lesson that orvanta is downloading.\n"
           "It is removed when the lesson completes, or after 7 days without use.\n";
}

QString marker_path(const QString &folder)
{
    return folder + QLatin1Char('/') + LessonCache::marker_name();
}

bool is_link(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

bool is_plain_folder(const QFileInfo &info)
{
    // isDir follows links and is true for a link to a folder, so it does not suffice alone.
    return info.isDir() && !is_link(info);
}

// Every entry of folder itself, links and hidden ones too; links are not followed.
QFileInfoList entries_of(const QString &folder)
{
    // Hidden is needed on Unix to list the marker, whose name begins with a dot, and System to
    // list links whose target is gone. An entry missed here would keep rmdir from removing the
    // folder.
    return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Reads a sidecar: "<field> <value>" lines. False when it is no plain file of one name, or
// is not of the form written.
bool read_about(const QString &path, LessonCache::About *about)
{
    if (!QFileInfo(path).isFile() || !FileSafety::link_problem(path).isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > max_sidecar_bytes)
        return false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Only the first space divides the line, so a date with spaces of its own comes back
        // whole. Lines with an unknown field, and the empty piece after the last newline, are
        // passed over.
        const int space = line.indexOf(' ');
        const QByteArray field = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        bool ok = true;
        if (field == "length")
            about->length = value.toLongLong(&ok);
        else if (field == "resource-length")
            about->resource_length = value.toLongLong(&ok);
        else if (field == "etag")
            about->etag = value;
        else if (field == "last-modified")
            about->last_modified = value;
        if (!ok)
            return false;
    }
    // The length starts as -1, so a sidecar without a length line is refused.
    return about->length >= 0;
}
} // namespace

QString LessonCache::part_file_name(const QString &absolute_uri, const ByteRange &range, PartKind kind)
{
    // The query and fragment are left out of the readable part only. The hash below covers the
    // whole address, so "a.ts?x=1" and "a.ts?x=2" get different names.
    QString path = absolute_uri.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
    const int slash = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString piece = path.mid(slash + 1);

    QString stem = piece;
    QString extension;
    // The last dot divides: "a.tar.gz" gives "a.tar" and ".gz". At least one character must
    // precede it, so ".ts" is all stem.
    static const QRegularExpression extension_shape(QStringLiteral("^(.+)(\\.[A-Za-z0-9]{1,8})$"));
    const QRegularExpressionMatch match = extension_shape.match(piece);
    // A part never takes the sidecars' ending.
    if (match.hasMatch() && !is_sidecar_name(match.captured(2))) {
        stem = match.captured(1);
        extension = match.captured(2);
    }
    stem = FileNames::fit_piece(stem, max_stem_bytes);
    // This follows the cut, which can leave a dot or space at the end. A piece such as ".." ends
    // up empty here, as does that of an address ending in "/", and takes the name below.
    while (stem.endsWith(QLatin1Char('.')) || stem.endsWith(QLatin1Char(' ')))
        stem.chop(1);
    if (stem.isEmpty())
        stem = QStringLiteral("segment");

    // Fields apart, each in a form the others cannot imitate: the address is whole text
    // ended by a zero, which no address holds.
    QByteArray identity = absolute_uri.toUtf8();
    identity += '\0';
    // An offset of -1 stands for the whole resource, which keeps it apart from a range that starts
    // at 0.
    identity += QByteArray::number(range.is_set() ? range.offset : -1) + ' ' + QByteArray::number(range.length) + ' ';
    identity += kind == PartKind::InitSection ? "init" : "segment";
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).left(8).toHex();
    const QString name = stem + QLatin1Char('~') + QString::fromLatin1(hash) + extension;
    // A stem with a dot of its own, as in "con.x~<hash>.ts", is still the device CON on
    // Windows: what follows the first dot does not count.
    return FileNames::is_device_name(name) ? QLatin1Char('_') + name : name;
}

QString LessonCache::sidecar_name(const QString &cache_file_name)
{
    return cache_file_name + QStringLiteral(".about");
}

bool LessonCache::is_sidecar_name(const QString &name)
{
    return name.endsWith(QStringLiteral(".about"), Qt::CaseInsensitive);
}

bool LessonCache::is_own_name(const QString &name)
{
    // The pattern mirrors part_file_name, sidecar_name and temporary_name, and must change with
    // them, or cleaning up would leave files behind. "a~0123456789abcdef.ts.about.part~" matches.
    // The marker has no "~" and is compared by itself.
    static const QRegularExpression shape(
        QStringLiteral("^.+~[0-9a-f]{16}(\\.[A-Za-z0-9]{1,8})?(\\.about)?(\\.part~)?$"));
    return name == marker_name() || shape.match(name).hasMatch();
}

QString LessonCache::marker_name()
{
    return QStringLiteral(".orvanta-lesson");
}

QString LessonCache::segment_name(const PlaylistSegment &segment)
{
    return part_file_name(segment.absolute_uri, segment.range);
}

QString LessonCache::section_name(const PlaylistMap &map)
{
    return part_file_name(map.absolute_uri, map.range, PartKind::InitSection);
}

QString LessonCache::key(const QString &lesson_id, const QString &playlist_url)
{
    QString prefix;
    for (QChar c : lesson_id) {
        if (prefix.size() >= max_prefix_characters)
            break;
        // Letters of any script stay, while dots and slashes do not, so the key is a single folder
        // directly below the cache root: "a/b.c" becomes "a_b_c".
        prefix += (c.isLetterOrNumber() && !c.isSurrogate()) || c == QLatin1Char('-') || c == QLatin1Char('_')
                      ? c
                      : QLatin1Char('_');
    }
    if (prefix.isEmpty())
        prefix = QStringLiteral("lesson");
    // The whole id is hashed, so ids alike in their first 40 characters still get separate
    // folders. A new playlist address for the same lesson starts a new folder too.
    const QByteArray identity = lesson_id.toUtf8() + '\n' + playlist_url.toUtf8();
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).left(6).toHex();
    return prefix + QLatin1Char('~') + QString::fromLatin1(hash);
}

int LessonCache::remove_idle(const QString &cache_root, const QDateTime &now, qint64 max_idle)
{
    if (!is_plain_folder(QFileInfo(cache_root)))
        return 0;
    int removed = 0;
    for (const QFileInfo &folder : entries_of(cache_root)) {
        if (!is_plain_folder(folder) || !is_marked(folder.filePath()))
            continue;
        // Judged by the folder's own files, so it must hold nothing else: a folder in it
        // is not of this tool's making, and neither is its content.
        const QFileInfoList entries = entries_of(folder.filePath());
        QDateTime newest;
        bool only_files = true;
        for (const QFileInfo &entry : entries) {
            if (entry.isDir() && !is_link(entry)) {
                only_files = false;
                break;
            }
            if (is_link(entry))
                continue;
            // The marker counts as well, and open renews its time, so taking a folder up restarts
            // its idle period.
            if (!newest.isValid() || entry.lastModified() > newest)
                newest = entry.lastModified();
        }
        // A folder idle for exactly max_idle stays: at the default, 604800 seconds keeps it and
        // 604801 does not. A newest time later than now gives a negative number and keeps it too.
        if (!only_files || !newest.isValid() || newest.secsTo(now) <= max_idle)
            continue;
        for (const QFileInfo &entry : entries) {
            if (!is_link(entry) && entry.isFile() && is_own_name(entry.fileName()))
                QFile::remove(entry.filePath());
        }
        // rmdir takes only an empty folder, so one holding a file of another name stays and is not
        // counted.
        if (QDir().rmdir(folder.filePath()))
            ++removed;
    }
    return removed;
}

LessonCache::LessonCache(const QString &cache_root, const QString &key) : folder_(cache_root + QLatin1Char('/') + key)
{
}

void LessonCache::open()
{
    // Cleared before anything can throw, so a failed open leaves no parts held from an earlier
    // one.
    held_.clear();
    const QString cache_root = QFileInfo(folder_).path();
    if (is_link(QFileInfo(cache_root)))
        throw DownloadError(FileSafety::link_problem(cache_root));
    const QFileInfo info(folder_);
    // exists follows links and is false for one whose target is gone, hence the second test.
    if (info.exists() || info.isSymLink()) {
        if (!is_marked(folder_))
            throw DownloadError(QStringLiteral("%1 不是本工具建的缓存文件夹，不会使用它").arg(folder_));
        // Used now: a folder idle for days is not taken for forgotten while it is in use.
        QFile marker(marker_path(folder_));
        // Append leaves the marker's text as it is, and setFileTime needs the file open.
        if (marker.open(QIODevice::Append))
            marker.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        // An empty target gives the bare ending of temporary names.
        const QString temporary_suffix = FileNames::temporary_name(QString());
        for (const QFileInfo &file : entries_of(folder_)) {
            const QString name = file.fileName();
            if (name == marker_name() || !is_own_name(name)
                || (file.isDir() && !is_link(file)))
                continue;
            // A link, or a file that has another name elsewhere, may change under the
            // tool's hands: it goes (the link itself, never what it points to).
            if (is_link(file) || name.endsWith(temporary_suffix) || !FileSafety::link_problem(file.filePath()).isEmpty()) {
                QFile::remove(file.filePath());
                continue;
            }
            if (is_sidecar_name(name))
                continue;
            About about;
            // A file recorded as 1000 bytes but now 800 is not held, nor is one without a sidecar.
            // Both stay on disk for now.
            if (file.isFile() && read_about(file_path(sidecar_name(name)), &about) && about.length == file.size())
                held_.insert(name, about);
        }
        return;
    }

    // mkdir makes one level only, so the cache root must already exist.
    if (!QDir().mkdir(folder_))
        throw DownloadError(FileCause::cannot_create_folder(folder_));
    QFile marker(marker_path(folder_));
    const QByteArray text = marker_text();
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) != text.size()) {
        // The reason is read before close, which can reset it.
        const QString reason = marker.errorString();
        marker.close();
        // A folder left without its marker would be refused by the next open, so the one just made
        // goes again. The marker is closed first because Windows does not remove an open file.
        QDir(folder_).removeRecursively();
        throw DownloadError(FileCause::cannot_write(marker.fileName(), reason));
    }
}

QString LessonCache::file_path(const QString &cache_file_name) const
{
    return folder_ + QLatin1Char('/') + cache_file_name;
}

LessonCache::HeldPart LessonCache::first_held(const QList<PlaylistSegment> &segments) const
{
    // Spares hashing every address of the playlist when nothing can match.
    if (held_.isEmpty())
        return HeldPart();
    for (const PlaylistSegment &segment : segments) {
        const QString section = segment.map.is_set() ? section_name(segment.map) : QString();
        if (!section.isEmpty() && holds(section))
            return {section, segment.map.absolute_uri, segment.map.range};
        const QString name = segment_name(segment);
        if (holds(name))
            return {name, segment.absolute_uri, segment.range};
    }
    return HeldPart();
}

bool LessonCache::still_current(const QString &cache_file_name, const FetchResult &now) const
{
    const About kept = about(cache_file_name);
    bool same = now.ok();
    // A kept ETag decides over any Last-Modified, and a reply that no longer has one counts as
    // changed. With no validators kept, a successful reply passes unless the lengths below differ,
    // which is why needs_byte_check exists.
    if (same && !kept.etag.isEmpty())
        same = now.etag == kept.etag;
    else if (same && !kept.last_modified.isEmpty())
        same = now.last_modified == kept.last_modified;
    if (same && kept.resource_length >= 0 && now.resource_length >= 0)
        same = now.resource_length == kept.resource_length;
    return same;
}

bool LessonCache::needs_byte_check(const QString &cache_file_name, const FetchResult &now) const
{
    const About kept = about(cache_file_name);
    return !kept.has_validators() && now.etag.isEmpty() && now.last_modified.isEmpty();
}

ByteRange LessonCache::tail_range(const HeldPart &part) const
{
    const qint64 length = about(part.name).length;
    ByteRange tail;
    tail.length = std::min(length, compared_bytes);
    // A part of 6000 bytes at offset 10000 is asked for 4096 bytes from 11904. A whole resource of
    // 1000 bytes is asked for all of them from 0.
    tail.offset = (part.range.is_set() ? part.range.offset : 0) + length - tail.length;
    return tail;
}

bool LessonCache::same_tail(const QString &cache_file_name, const QByteArray &server_bytes) const
{
    QFile file(file_path(cache_file_name));
    const qint64 length = std::min(file.size(), compared_bytes);
    // The size is compared first, so a reply of the wrong length, such as a whole larger resource
    // sent in place of the range, fails without reading the file.
    if (server_bytes.size() != length || !file.open(QIODevice::ReadOnly) || !file.seek(file.size() - length))
        return false;
    return file.read(length) == server_bytes;
}

bool LessonCache::reusable(const QString &cache_file_name, const std::function<QString(const QString &)> &fault_of,
                           QString *fault)
{
    // *fault is left untouched here, so on false it tells something only if the part was held.
    if (!holds(cache_file_name))
        return false;
    *fault = fault_of(file_path(cache_file_name));
    if (fault->isEmpty())
        return true;
    drop(cache_file_name);
    return false;
}

void LessonCache::note(const QString &cache_file_name, const FetchResult &result)
{
    // Measured on disk, so the part must already be complete under its final name.
    QByteArray text = "length " + QByteArray::number(QFileInfo(file_path(cache_file_name)).size()) + '\n';
    if (result.resource_length >= 0)
        text += "resource-length " + QByteArray::number(result.resource_length) + '\n';
    if (!result.etag.isEmpty())
        text += "etag " + result.etag + '\n';
    if (!result.last_modified.isEmpty())
        text += "last-modified " + result.last_modified + '\n';
    const QString sidecar = file_path(sidecar_name(cache_file_name));
    const QString temporary = FileNames::temporary_name(sidecar);
    // A leftover from a start that was cut off would make NewOnly fail.
    QFile::remove(temporary);
    QFile file(temporary);
    bool written = file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && FileSafety::write_all(file, text.constData(), text.size());
    // Closed before the replace, since Windows does not normally rename an open file.
    file.close();
    if (!written || !FileSafety::replace(temporary, sidecar, nullptr))
        QFile::remove(temporary);
}

void LessonCache::discard()
{
    // drop is not called here, as it takes entries out of held_ and would upset the loop.
    for (auto it = held_.cbegin(); it != held_.cend(); ++it) {
        QFile::remove(file_path(sidecar_name(it.key())));
        QFile::remove(file_path(it.key()));
    }
    held_.clear();
}

void LessonCache::drop(const QString &cache_file_name)
{
    // The sidecar goes first: if the tool stops between the two, the file left has no record and
    // open will not hold it.
    QFile::remove(file_path(sidecar_name(cache_file_name)));
    QFile::remove(file_path(cache_file_name));
    held_.remove(cache_file_name);
}

void LessonCache::remove(const std::function<void()> &between_files)
{
    if (is_marked(folder_)) {
        for (const QFileInfo &file : entries_of(folder_)) {
            // QFile::remove takes away a link itself, not its target. The marker is an own name
            // and goes in the same loop.
            if ((is_link(file) || file.isFile()) && is_own_name(file.fileName()))
                QFile::remove(file.filePath());
            // Runs for entries that were skipped as well.
            if (between_files)
                between_files();
        }
        QDir().rmdir(folder_);
    }
    held_.clear();
}

bool LessonCache::is_marked(const QString &folder)
{
    if (!is_plain_folder(QFileInfo(folder)))
        return false;
    const QString path = marker_path(folder);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || !FileSafety::link_problem(path).isEmpty())
        return false;
    QFile marker(path);
    if (!marker.open(QIODevice::ReadOnly))
        return false;
    // The newline is part of the comparison, so a file whose first line merely begins with this
    // text does not pass.
    const QByteArray first_line = marker_text().left(marker_text().indexOf('\n') + 1);
    return marker.read(first_line.size()) == first_line;
}
