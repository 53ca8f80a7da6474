/*
 * Keeps one folder per lesson and uses a marker file as the proof that the folder may be reused or
 * deleted. key() derives the folder's name from the lesson and its playlist, so a later start
 * finds the same folder again. open() comes before any file is written: it makes the folder and
 * marker, or checks an existing one, clears leftover temporary files and notes the finished ones
 * in whole_at_open_. remove() and remove_idle() delete a folder only after is_marked() has
 * accepted it.
 */
#include "lessoncache.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filenames.h"
#include "filesafety.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
constexpr int max_prefix_characters = 40;

// is_marked() compares the first line, so changing it would disown the folders already on disk;
// the second line is free to change.
QByteArray marker_text()
{
    return "This folder holds the segment files of one lesson that orvanta is downloading.\n"
           "It is removed when the lesson completes, or after 7 days without use.\n";
}

QString marker_path(const QString &folder)
{
    return folder + QLatin1Char('/') + FileNames::cache_marker_name();
}

bool is_plain_folder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink() && !info.isJunction();
}

QDateTime newest_file_time(const QString &folder)
{
    QDateTime newest;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &file : files) {
        const QDateTime modified = file.lastModified();
        if (!newest.isValid() || modified > newest)
            newest = modified;
    }
    return newest;
}
} // namespace

// The prefix only helps a reader; the hash tells lessons apart. The ids "a/b" and "a.b" both give
// "a_b", followed by different digits. A name has at most 40 + 1 + 12 = 53 characters.
QString LessonCache::key(const QString &lesson_id, const QString &playlist_url)
{
    QString prefix;
    for (QChar c : lesson_id) {
        if (prefix.size() >= max_prefix_characters)
            break;
        prefix += (c.isLetterOrNumber() && !c.isSurrogate()) || c == QLatin1Char('-') || c == QLatin1Char('_')
                      ? c
                      : QLatin1Char('_');
    }
    if (prefix.isEmpty())
        prefix = QStringLiteral("lesson");
    // The line break keeps the two fields apart: without it "ab" with "c" and "a" with "bc" would
    // hash alike.
    const QByteArray identity = lesson_id.toUtf8() + '\n' + playlist_url.toUtf8();
    const QByteArray hash = QCryptographicHash::hash(identity, QCryptographicHash::Sha1).left(6).toHex();
    return prefix + QLatin1Char('~') + QString::fromLatin1(hash);
}

int LessonCache::remove_idle(const QString &cache_root, const QDateTime &now, qint64 max_idle)
{
    int removed = 0;
    const QFileInfoList entries = QDir(cache_root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (!is_marked(entry.filePath()))
            continue;
        const QDateTime newest = newest_file_time(entry.filePath());
        // The marker's own time counts here, which is why open() renews it. A time in the future
        // gives a negative age, so that folder stays, and a folder that could not be removed
        // completely is not counted.
        if (newest.isValid() && newest.secsTo(now) > max_idle && QDir(entry.filePath()).removeRecursively())
            ++removed;
    }
    return removed;
}

LessonCache::LessonCache(const QString &cache_root, const QString &key) : folder_(cache_root + QLatin1Char('/') + key)
{
}

void LessonCache::open()
{
    whole_at_open_.clear();
    const QFileInfo info(folder_);
    // exists() is false for a link whose target is gone, so links are asked about separately;
    // is_marked() then refuses them.
    if (info.exists() || info.isSymLink()) {
        if (!is_marked(folder_))
            throw DownloadError(QStringLiteral("%1 不是本工具建的缓存文件夹，不会使用它").arg(folder_));
        // Used now: a folder idle for days is not taken for forgotten while it is in use.
        QFile marker(marker_path(folder_));
        // Append keeps the marker's text, where opening for plain writing would empty it and
        // disown the folder. If it cannot be opened, only the new time is lost.
        if (marker.open(QIODevice::Append))
            marker.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
        // The test below holds only while temporary_name() adds its mark at the end of a name.
        const QString temporary_suffix = FileNames::temporary_name(QString());
        const QFileInfoList files =
            QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &file : files) {
            if (file.fileName() == FileNames::cache_marker_name())
                continue;
            if (file.fileName().endsWith(temporary_suffix))
                QFile::remove(file.filePath());
            else if (file.isFile() && !file.isSymLink())
                whole_at_open_.insert(file.fileName());
        }
        return;
    }

    // mkdir() makes no parents, so the cache root has to exist by now.
    if (!QDir().mkdir(folder_))
        throw DownloadError(FileCause::cannot_create_folder(folder_));
    QFile marker(marker_path(folder_));
    const QByteArray text = marker_text();
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) || marker.write(text) != text.size()) {
        // Read before close(), which clears the error text.
        const QString reason = marker.errorString();
        marker.close();
        // A folder left without its marker would make the next open() refuse it.
        QDir(folder_).removeRecursively();
        throw DownloadError(FileCause::cannot_write(marker.fileName(), reason));
    }
}

QString LessonCache::file_path(const QString &cache_file_name) const
{
    return folder_ + QLatin1Char('/') + cache_file_name;
}

void LessonCache::remove(const std::function<void()> &between_files)
{
    // Asked once, before the loop, because the marker is deleted along with the other files.
    if (is_marked(folder_)) {
        const QFileInfoList files = QDir(folder_).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo &file : files) {
            QFile::remove(file.filePath());
            if (between_files)
                between_files();
        }
        QDir(folder_).removeRecursively();
    }
    whole_at_open_.clear();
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
    const QByteArray first_line = marker_text().left(marker_text().indexOf('\n') + 1);
    // A file shorter than the line yields fewer bytes and so does not match.
    return marker.read(first_line.size()) == first_line;
}
