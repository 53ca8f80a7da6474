/*
 * Builds the names a lesson's output is saved under, and cleans and cuts the text they are made
 * from. A joined lesson name goes through output_file_name, which returns it with its extension
 * when it is fit as it stands and otherwise hands it to tagged_output_name. Nothing here touches
 * the disk: the caller passes in the folder listing for the clash test. Lengths count UTF-8 bytes,
 * not characters.
 */
#include "filenames.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringList>

namespace {
constexpr int max_name_bytes = 255;
// A longer id gives way to a hash, so the tag with its "~" takes at most 41 of the 246 bytes and
// leaves at least 205 for the lesson name.
constexpr int max_id_bytes = 40;

bool is_refused(QChar c)
{
    const ushort code = c.unicode();
    if (code < 0x20 || code == 0x7f)
        return true;
    switch (code) {
    case '/': case '\\': case '<': case '>': case ':': case '"': case '|': case '?': case '*':
        return true;
    default:
        return false;
    }
}

QString replace_refused(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (is_refused(c))
            c = QLatin1Char('_');
    }
    return out;
}

// Cuts text to at most max_bytes of UTF-8 without splitting a character.
QString cut_to_bytes(const QString &text, int max_bytes)
{
    int bytes = 0;
    int i = 0;
    while (i < text.size()) {
        // A surrogate pair is one character of 4 bytes and is taken whole or not at all.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const int units = pair ? 2 : 1;
        const int length = text.mid(i, units).toUtf8().size();
        // With max_bytes 8, three Chinese characters of 3 bytes each come out as two, 6 bytes. A
        // limit of zero or less gives an empty text.
        if (bytes + length > max_bytes)
            break;
        bytes += length;
        i += units;
    }
    return text.left(i);
}

bool is_windows_device(const QString &name)
{
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return device.match(name.section(QLatin1Char('.'), 0, 0).trimmed()).hasMatch();
}

} // namespace

QString FileNames::fit_piece(const QString &text, int max_bytes)
{
    return cut_to_bytes(replace_refused(text), max_bytes);
}

bool FileNames::is_device_name(const QString &name)
{
    return is_windows_device(name);
}

QString FileNames::temporary_name(const QString &target)
{
    // LessonCache::is_own_name spells this ending out in its pattern, so the two must change
    // together.
    return target + QStringLiteral(".part~");
}

namespace {
const QString &output_extension()
{
    static const QString extension = QStringLiteral(".mp4");
    return extension;
}

// The lesson file name cleaned and cut, then "~" and the lesson id (or a short hash when
// the id is empty or unfit), then ".mp4": distinct for lessons whose names came out alike.
QString tagged_output_name(const QString &lesson_file_name, const QString &lesson_id)
{
    static const int room = max_name_bytes - int(qstrlen(".mp4.part"));
    QString tag = lesson_id;
    // An id that cleaning would alter is not used, since "a/b" and "a_b" would then give the same
    // tag.
    if (tag.isEmpty() || replace_refused(tag) != tag || tag.toUtf8().size() > max_id_bytes) {
        // The lesson name is hashed too, so lessons without an id still get tags of their own.
        const QByteArray hashed = (lesson_file_name + QLatin1Char('\n') + lesson_id).toUtf8();
        tag = QString::fromLatin1(QCryptographicHash::hash(hashed, QCryptographicHash::Sha1).left(4).toHex());
    }
    const QString suffix = QLatin1Char('~') + tag;
    return cut_to_bytes(replace_refused(lesson_file_name), room - suffix.toUtf8().size()) + suffix
           + output_extension();
}
} // namespace

QString FileNames::output_file_name(const QString &lesson_file_name, const QString &lesson_id)
{
    static const int room = max_name_bytes - int(qstrlen(".mp4.part"));
    const QString plain = lesson_file_name + output_extension();
    if (replace_refused(lesson_file_name) == lesson_file_name && lesson_file_name.toUtf8().size() <= room
        && !is_device_name(plain))
        return plain;
    return tagged_output_name(lesson_file_name, lesson_id);
}

QString FileNames::output_file_name(const QString &lesson_file_name, const QString &lesson_id,
                                    const QStringList &names_in_folder)
{
    const QString name = output_file_name(lesson_file_name, lesson_id);
    // An exact match is tested first, so a lesson saved before keeps its name even beside a case
    // variant. With only "A.mp4" there, "a.mp4" gets the tag.
    if (names_in_folder.contains(name) || !names_in_folder.contains(name, Qt::CaseInsensitive))
        return name;
    return tagged_output_name(lesson_file_name, lesson_id);
}

QString FileNames::lesson_file_name(const QString &grade, const QString &week, const QString &subject,
                                    const QString &lesson)
{
    const QString dash(QLatin1Char('-'));
    return week.isEmpty() ? grade + dash + subject + dash + lesson
                          : grade + dash + week + dash + subject + dash + lesson;
}

QStringList FileNames::earlier_lesson_file_names(const QString &grade, const QString &week, const QString &subject,
                                                 const QString &lesson)
{
    if (!week.isEmpty())
        return QStringList();
    const QString dash(QLatin1Char('-'));
    return QStringList{grade + dash + dash + subject + dash + lesson};
}
