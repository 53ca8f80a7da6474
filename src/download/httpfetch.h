#pragma once

#include "curleasy.h"
#include "fetchresult.h"
#include "fetchsettings.h"
#include "playlist.h"

#include <QByteArray>
#include <QString>

// Plain GETs (libcurl's default request headers only) over one reused easy handle, so
// consecutive requests to one host share one connection.
class HttpFetch {
public:
    explicit HttpFetch(const FetchSettings &settings = {});
    HttpFetch(const HttpFetch &) = delete;
    HttpFetch &operator=(const HttpFetch &) = delete;

    // Writes the body to the file at path, from its start, as it arrives. With a range set,
    // only that range is asked for (a Range header) and only a 206 reply of exactly that
    // many bytes counts as success.
    FetchResult to_file(const QString &url, const QString &path, const ByteRange &range = ByteRange());

    // Keeps the body in memory; a body larger than max_bytes is a failure.
    FetchResult to_memory(const QString &url, QByteArray *body, qint64 max_bytes);

private:
    // Runs the transfer whose write callback is set and sorts its outcome.
    FetchResult perform(const QString &url);

    FetchSettings settings_;
    CurlEasy curl_;
};
