/*
 * Reads and extends a text file of lines, telling which exact lines it holds. Lookup and append
 * both check the path, open it, then check the opened file again, and report trouble by throwing;
 * the search for many lines answers with an empty or partial set instead. Readers compare whole
 * lines built in the same form as the writer's, after dropping the line end. The object keeps only
 * the path, so each call opens the file anew.
 */
#include "recordfile.h"

#include "downloaderror.h"
#include "filecause.h"
#include "filesafety.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextCodec>

namespace {
// A record line is read in pieces of at most this many bytes.
constexpr qint64 piece_bytes = 64 * 1024;

// Both readers drop a '\r' before the '\n', so a file written with either ending matches the same
// lines.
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

// Each break becomes one space, so the length stays that of name plus id, which find_id counts on.
// Name "A\nB" with id "42" gives "A B42".
QString RecordFile::line_of(const QString &file_name, const QString &lesson_id)
{
    QString line = file_name + lesson_id;
    for (QChar &c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    return line;
}

void RecordFile::refuse_link() const
{
    QString problem = FileSafety::link_problem(path_);
    if (problem.isEmpty())
        problem = FileSafety::special_file_problem(path_);
    if (!problem.isEmpty())
        throw DownloadError(problem);
}

// The path may come to name something else between refuse_link and the open, so the file actually
// opened is checked too.
void RecordFile::refuse_opened_link(const QFile &file) const
{
    const QString problem = FileSafety::opened_link_problem(file);
    if (!problem.isEmpty())
        throw DownloadError(problem);
}

RecordFile::Lookup RecordFile::find_id(const QString &lesson_id, const QStringList &file_names)
{
    refuse_link();
    QFile file(path_);
    if (!QFileInfo::exists(path_)) {
        // NewOnly makes the open fail if a file has appeared since the check, rather than emptying
        // it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw DownloadError(FileCause::cannot_create(path_, file.errorString()));
        return {};
    }
    if (!file.open(QIODevice::ReadOnly))
        throw DownloadError(FileCause::cannot_read(path_, file.errorString()));
    refuse_opened_link(file);

    QSet<QString> own_lines;
    int longest = 0;
    // With an empty id the set stays empty and nothing is found, but the file is still read
    // through and checked.
    if (!lesson_id.isEmpty()) {
        for (const QString &name : file_names) {
            own_lines.insert(line_of(name, lesson_id));
            longest = qMax(longest, name.size() + lesson_id.size());
        }
    }

    // Line by line and each line in pieces, so neither a long record nor a line without an
    // end ever sits in memory whole; every line is still decoded, because a record that is
    // not UTF-8 is an error wherever the fault lies.
    QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    Lookup lookup;
    int number = 0;
    while (!file.atEnd()) {
        const qint64 start = file.pos();
        ++number;
        QTextCodec::ConverterState state; // carries a character cut between two pieces
        QString text;
        bool too_long = false;
        bool ended = false;
        do {
            QByteArray piece = file.readLine(piece_bytes + 1);
            if (piece.isEmpty() && file.error() != QFileDevice::NoError)
                throw DownloadError(FileCause::cannot_read(path_, file.errorString()));
            if (piece.isEmpty())
                break;
            ended = piece.endsWith('\n');
            if (ended)
                piece.chop(1);
            const QString decoded = utf8->toUnicode(piece.constData(), piece.size(), &state);
            if (!too_long) {
                // The one spare character leaves room for a '\r' not yet dropped: with longest 20,
                // a text of 21 is kept and one of 22 is let go.
                text += decoded;
                // Longer than every line of the lesson's: it cannot be one.
                too_long = text.size() > longest + 1;
                if (too_long)
                    text.clear();
            }
        } while (!ended && !file.atEnd());
        if (state.invalidChars != 0 || state.remainingChars != 0) {
            // A line that ended, or has more after it, was not torn by an append, so it is an
            // error and nothing is cut.
            if (ended || !file.atEnd())
                throw DownloadError(FileCause::not_utf8(path_, number));
            file.close();
            if (!file.open(QIODevice::ReadWrite))
                throw DownloadError(FileCause::cannot_write(path_, file.errorString()));
            refuse_opened_link(file);
            // If the torn line starts at byte 100 of a 120-byte file, 20 bytes go and the lines
            // before it stay.
            lookup.cut_bytes = file.size() - start;
            if (!file.resize(start))
                throw DownloadError(FileCause::cannot_write(path_, file.errorString()));
            FileSafety::sync(file);
            break;
        }
        if (too_long)
            continue;
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (number == 1 && text.startsWith(QChar(0xfeff)))
            text.remove(0, 1);
        // No early exit on a match, since the lines after it must still be checked.
        if (own_lines.contains(text))
            lookup.found = true;
    }
    return lookup;
}

QSet<QString> RecordFile::find_lines(const QSet<QString> &wanted) const
{
    QSet<QString> found;
    if (wanted.isEmpty() || !FileSafety::link_problem(path_).isEmpty() ||
        !FileSafety::special_file_problem(path_).isEmpty())
        return found;
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly) || !FileSafety::opened_link_problem(file).isEmpty())
        return found;
    int longest = 0;
    for (const QString &line : wanted)
        longest = qMax(longest, line.size());
    // A wanted line of n characters is at most 4n bytes of UTF-8.
    const qint64 longest_bytes = 4 * qint64(longest) + 2;
    bool first = true;
    // Found is a set, so a line repeated in the file counts once and cannot end the search early.
    while (!file.atEnd() && found.size() < wanted.size()) {
        QByteArray bytes = file.readLine(longest_bytes + 1);
        if (bytes.isEmpty())
            break;
        const bool ended = bytes.endsWith('\n');
        // A last line without a line end is not skipped here; it is compared like the others.
        if (!ended && !file.atEnd()) {
            // Too long to be wanted: pass over the rest of it.
            while (!file.atEnd() && !file.readLine(piece_bytes).endsWith('\n')) {
            }
            first = false;
            continue;
        }
        if (ended)
            bytes.chop(1);
        QString text = QString::fromUtf8(bytes);
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (first && text.startsWith(QChar(0xfeff)))
            text.remove(0, 1);
        first = false;
        if (wanted.contains(text))
            found.insert(text);
    }
    return found;
}

// The text must hold no line break, or it would go in as several lines; line_of gives such a text.
void RecordFile::append_line(const QString &text)
{
    refuse_link();
    QFile file(path_);
    const bool existed = QFileInfo::exists(path_);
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
        // After a file ending in "abc", adding "def" writes a line end, "def" and a line end in
        // one go, so the two never join.
        if (last != '\n')
            bytes += line_end();
    }
    bytes += text.toUtf8() + line_end();
    if (!FileSafety::write_all(file, bytes.constData(), bytes.size())) {
        // Taken before the resize, which may change the file's error text.
        const QString reason = file.errorString();
        file.resize(before); // no torn line: the record stays as it was
        throw DownloadError(FileCause::cannot_write(path_, reason));
    }
    FileSafety::sync(file);
}
