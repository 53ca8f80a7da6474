/*
 * Looks up lesson ids in a text file of lines and appends lines to it, opening the file anew for
 * each call. Both calls check for links by path before opening and again on the open file.
 * find_id() also repairs: it cuts off a last line broken in the middle of a character.
 * append_line() completes a last line that lacks only its end, and takes back a write that fails,
 * so the two together keep each record on a line of its own.
 */
#include "recordfile.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filesafety.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace {
// The file is opened without text mode, so Qt translates no line ends and the platform's own is
// written out here.
QByteArray line_end()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}
} // namespace

RecordFile::RecordFile(const QString &path) : path_(path) {}

void RecordFile::refuse_link() const
{
    const QString problem = FileSafety::link_problem(path_);
    if (!problem.isEmpty())
        throw DownloadError(problem);
}

// Looks at the open file rather than the path, because the path may change between refuse_link()
// and the open.
void RecordFile::refuse_opened_link(const QFile &file) const
{
    const QString problem = FileSafety::opened_link_problem(file);
    if (!problem.isEmpty())
        throw DownloadError(problem);
}

RecordFile::Lookup RecordFile::find_id(const QString &lesson_id)
{
    refuse_link();
    QFile file(path_);
    if (!QFileInfo::exists(path_)) {
        // NewOnly makes the open fail, not truncate, if a file has appeared since the check.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw DownloadError(FileCause::cannot_create(path_, file.errorString()));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly))
        throw DownloadError(FileCause::cannot_read(path_, file.errorString()));
    refuse_opened_link(file);

    // Line by line, so a long record never sits in memory whole; every line is still
    // decoded, because a record that is not UTF-8 is an error wherever the fault lies.
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    Lookup lookup;
    int number = 0;
    while (!file.atEnd()) {
        // Kept as the place to cut should this line prove torn.
        const qint64 start = file.pos();
        QByteArray line = file.readLine();
        ++number;
        // A blank line still holds its '\n', so an empty result with an error set is a failed
        // read.
        if (line.isEmpty() && file.error() != QFileDevice::NoError)
            throw DownloadError(FileCause::cannot_read(path_, file.errorString()));
        const bool ended = line.endsWith('\n');
        if (ended)
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        QTextCodec::ConverterState state;
        const QString text = utf8->toUnicode(line.constData(), line.size(), &state);
        // remainingChars counts a character cut short at the end, such as two bytes of a
        // three-byte one; invalidChars counts bytes that fit nowhere.
        if (state.invalidChars != 0 || state.remainingChars != 0) {
            if (ended || !file.atEnd())
                throw DownloadError(FileCause::not_utf8(path_, number));
            // The file was open for reading only; the second open goes by path again, so the link
            // check is repeated. If the torn line starts at 100 in a file of 130 bytes, cut_bytes
            // is 30. A match found in an earlier line still stands.
            file.close();
            if (!file.open(QIODevice::ReadWrite))
                throw DownloadError(FileCause::cannot_write(path_, file.errorString()));
            refuse_opened_link(file);
            lookup.cut_bytes = file.size() - start;
            if (!file.resize(start))
                throw DownloadError(FileCause::cannot_write(path_, file.errorString()));
            FileSafety::sync(file);
            break;
        }
        if (!lesson_id.isEmpty() && text.endsWith(lesson_id))
            lookup.found = true;
    }
    return lookup;
}

void RecordFile::append_line(const QString &text)
{
    refuse_link();
    QFile file(path_);
    const bool existed = QFileInfo::exists(path_);
    // Unbuffered, so a write error shows up in write_all() below, while the old size can still be
    // restored.
    const QIODevice::OpenMode mode = existed ? QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered
                                             : QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered;
    if (!file.open(mode))
        throw DownloadError(FileCause::cannot_write(path_, file.errorString()));
    refuse_opened_link(file);

    const qint64 before = file.size();
    QByteArray bytes;
    if (before > 0) {
        char last = '\n';
        if (!file.seek(before - 1) || !file.getChar(&last))
            throw DownloadError(FileCause::cannot_read(path_, file.errorString()));
        // find_id() leaves a last line that decodes but has no end; without this the new text
        // would run on in it.
        if (last != '\n')
            bytes += line_end();
    }
    bytes += text.toUtf8() + line_end();
    if (!FileSafety::write_all(file, bytes.constData(), bytes.size())) {
        // Taken before the resize, which may change the file's error.
        const QString reason = file.errorString();
        file.resize(before); // no torn line: the record stays as it was
        throw DownloadError(FileCause::cannot_write(path_, reason));
    }
    FileSafety::sync(file);
}
