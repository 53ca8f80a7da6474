#pragma once

#include "playlist.h"

#include <QString>
#include <QStringList>

// Names of the files the downloader writes, safe on Windows and on Unix file systems.
namespace FileNames {

// What a cache file holds: a media segment, or an initialisation section.
enum class CachedPart { Segment, InitSection };

// The cache file name of a part of a lesson: its address's last path piece made safe
// (a readable prefix, cut short when long), "~", 16 hex digits of a hash of the address, the
// byte range and the kind of part as separate fields, and the piece's extension. Two parts
// that differ in any field never share a name, whatever their addresses hold, and no name is
// the marker, a sidecar or a temporary file.
QString cache_file_name(const QString &absolute_uri, const ByteRange &range = ByteRange(),
                        CachedPart part = CachedPart::Segment);

// The sidecar beside a cache file, which keeps what the server said of it.
QString sidecar_name(const QString &cache_file_name);
bool is_sidecar_name(const QString &name);

// Whether name is one this tool gives the files of a lesson folder: a cache file, its
// sidecar, either one's temporary file, or the marker.
bool is_own_cache_name(const QString &name);

// The marker file that says a lesson folder below the cache folder is this tool's.
QString cache_marker_name();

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
