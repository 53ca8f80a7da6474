#pragma once

#include <QString>
#include <QStringList>

// Names of the files the downloader writes, safe on Windows and on Unix file systems: the
// lesson's output file, and the characters and lengths any name of this tool may have.
// The cache's names are LessonCache's.
namespace FileNames {

// The text with every character a file name may not hold ("/", "\", < > : " | ? * and
// control characters) made "_", cut to at most max_bytes of UTF-8 on a character boundary.
QString fit_piece(const QString &text, int max_bytes);

// Whether Windows takes the name for a device such as "CON" or "com1.x", whatever follows
// its first dot.
bool is_device_name(const QString &name);

// Where a file is written before it is renamed to target once whole.
QString temporary_name(const QString &target);

// The lesson file name: the grade, week, subject and lesson names joined by "-". A lesson
// of a grade without weeks (the review grades) has no week part, so no "--" either.
QString lesson_file_name(const QString &grade, const QString &week, const QString &subject, const QString &lesson);

// The names earlier versions gave the same lesson where they differ from today's: the
// empty week part between two "-" of a review grade's lesson. The record may hold the
// lesson under any of them.
QStringList earlier_lesson_file_names(const QString &grade, const QString &week, const QString &subject,
                                      const QString &lesson);

// The output file's name, with ".mp4". A lesson file name that is a fit file name as it
// stands keeps it. Otherwise ("/", "\", < > : " | ? * and control characters, a Windows
// device name such as "CON" or "com1.x", too long) those characters become "_", the name
// is cut on a character boundary, and "~" and the lesson id (a short hash when the id is
// empty or unfit) go before ".mp4", so two names made alike stay apart. The name plus
// ".part" always fits in 255 bytes of UTF-8.
QString output_file_name(const QString &lesson_file_name, const QString &lesson_id);

// The same for a folder that already holds names_in_folder: a name equal to one of them
// but for letter case gets "~" and the lesson id too, as Windows (and most disks formatted
// for it) would take both for one file. A name already there as it is stays.
QString output_file_name(const QString &lesson_file_name, const QString &lesson_id,
                         const QStringList &names_in_folder);

} // namespace FileNames
