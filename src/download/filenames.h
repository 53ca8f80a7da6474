#pragma once

#include <QString>
#include <QStringList>

// Names of the files the downloader writes, safe on Windows and on Unix file systems.
namespace FileNames {

// The cache file name of a segment URI as written in its playlist. A URI that is a plain
// file name without capital letters stays as written; any other (holding "/", "\", a
// scheme, a query, a character Windows refuses, a capital letter, ".", "..", a device
// name, too long) becomes its sanitised last path piece, "~", 16 hex digits of a hash of
// the whole URI, and the piece's extension. Plain
// names of that very shape are hashed too, so distinct URIs never share a name, and so are
// the names reserved below, so a segment never lands on the marker or on a temporary file.
QString cache_file_name(const QString &uri);

// The marker file that says a lesson folder below the cache folder is this tool's.
QString cache_marker_name();

// Where a file is written before it is renamed to target once whole.
QString temporary_name(const QString &target);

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
