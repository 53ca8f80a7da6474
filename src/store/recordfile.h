#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// A text file of UTF-8 lines that is only ever appended to: the download record
// ("ydown.txt") and the failure logs. A line goes in whole or not at all, and neither file
// is read or written through a link.
class RecordFile {
public:
    explicit RecordFile(const QString &path);

    // A lesson's record line: its file name immediately followed by its id, with any line
    // break of the name (a week or a label may hold one) made a space, so the line is one.
    static QString line_of(const QString &file_name, const QString &lesson_id);

    struct Lookup {
        bool found = false;
        // Bytes of a torn last line that were cut off (0 when the file was sound).
        qint64 cut_bytes = 0;
    };

    // Whether a line of the file is the lesson's own: one of its file names (today's and
    // those earlier versions gave it) immediately followed by its id. A line that merely
    // ends with the id is another lesson's, and an empty id is never found.
    // A missing file is created empty. A last line without a line end that is not valid
    // UTF-8 was torn by a crash during an append: it is cut off. Any other line that is not
    // valid UTF-8 is an error, and so is something at the path that is no file (a named
    // pipe, a device). Throws DownloadError.
    Lookup find_id(const QString &lesson_id, const QStringList &file_names);

    // Which of the wanted lines the file holds, in one reading for many lessons (the picker
    // marks those the record holds). Only reads: a file that is missing, unreadable, a link
    // or no file at all holds none, and a line longer than every wanted one is passed over
    // unread.
    QSet<QString> find_lines(const QSet<QString> &wanted) const;

    // Appends text and a line end (after a line end of its own when the file's last line
    // lacks one). A write that fails part way is undone. Something at the path that is no
    // file is refused. Throws DownloadError.
    void append_line(const QString &text);

    QString path() const { return path_; }

private:
    // Refuses a link, a file of several names, and anything that is neither a file nor
    // missing: a named pipe would hold the walk until some other program wrote to it.
    void refuse_link() const;
    void refuse_opened_link(const class QFile &file) const;

    QString path_;
};
