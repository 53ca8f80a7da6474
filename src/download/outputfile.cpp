#include "outputfile.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filesafety.h"

#include <QFileInfo>

namespace {
// The file goes to the disk in slices of this size while it is written, so the final sync
// does not hold the thread while a whole lesson's worth of data reaches the disk. Writing
// waits only when the disk lags more than write_back_lag behind, and then for about one
// slice, so no single wait is long.
constexpr qint64 write_back_slice = 4 * 1024 * 1024;
constexpr qint64 write_back_lag = 2 * write_back_slice;
// Data the disk has taken in may still sit in its cache (or a virtual disk's host's);
// emptying that cache costs in proportion to what is in it, so it is emptied in slices
// too rather than once for the whole file at the end.
constexpr qint64 sync_slice = 32 * 1024 * 1024;
} // namespace

OutputFile::OutputFile(const QString &path) : path_(path), file_(path + QStringLiteral(".part")) {}

OutputFile::~OutputFile()
{
    discard();
}

void OutputFile::open()
{
    const QString partial = partial_path();
    // A partial file left by a crash, or anything else put at the name: never opened.
    if ((QFileInfo::exists(partial) || QFileInfo(partial).isSymLink()) && !QFile::remove(partial))
        throw DownloadError(FileCause::cannot_replace(partial));
    // Unbuffered, so a full disk is reported by the write that meets it, with its cause.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw DownloadError(FileCause::cannot_write(partial, file_.errorString()));
    created_ = true;
}

void OutputFile::write(const char *data, qint64 size)
{
    if (!FileSafety::write_all(file_, data, size))
        throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
    written_ += size;
    if (written_ - written_back_ >= write_back_slice) {
        FileSafety::write_back(file_, written_back_, written_ - written_back_, written_back_ - write_back_lag);
        written_back_ = written_;
    }
    if (written_ - synced_ >= sync_slice) {
        if (!FileSafety::sync(file_))
            throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
        synced_ = written_;
    }
}

void OutputFile::commit()
{
    try {
        if (!file_.flush() || !FileSafety::sync(file_))
            throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
        file_.close();
        // One step that replaces an earlier file: there is never a moment without a whole one.
        QString reason;
        if (!FileSafety::replace(partial_path(), path_, &reason))
            throw DownloadError(FileCause::cannot_rename(partial_path(), path_, reason));
        created_ = false;
    } catch (...) {
        discard();
        throw;
    }
    FileSafety::sync_folder(QFileInfo(path_).absolutePath());
}

void OutputFile::discard()
{
    if (!created_)
        return;
    file_.close();
    file_.remove();
    created_ = false;
}
