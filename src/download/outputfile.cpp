#include "outputfile.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filesafety.h"

#include <QFileInfo>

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
    while (size > 0) {
        const qint64 written = file_.write(data, size);
        if (written <= 0)
            throw DownloadError(FileCause::cannot_write(partial_path(), file_.errorString()));
        data += written;
        size -= written;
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
