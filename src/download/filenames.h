#pragma once

#include <QString>

// Names of the files the downloader writes, safe on Windows and on Unix file systems.
namespace FileNames {

// The cache file name of a segment URI as written in its playlist. A URI that is a plain
// file name stays as written; any other (holding "/", "\", a scheme, a query, a character
// Windows refuses, ".", "..", a device name, too long) becomes its sanitised last path
// piece, "~", 16 hex digits of a hash of the whole URI, and the piece's extension. Plain
// names of that very shape are hashed too, so distinct URIs never share a name.
QString cache_file_name(const QString &uri);

// The lesson file name made fit for one file name: "/", "\", < > : " | ? * and control
// characters become "_", and it is cut on a character boundary so that the name plus
// ".mp4.part" fits in 255 bytes of UTF-8.
QString output_base_name(const QString &lesson_file_name);

} // namespace FileNames
