#pragma once

#include "fetchresult.h"
#include "fetchsettings.h"
#include "playlist.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class HttpEngine;
class HttpTransfer;
struct HttpRequest;

// Plain GETs (libcurl's default request headers only) that return when done: each
// waits for its transfer on the engine in a local event loop, which keeps serving
// every other event meanwhile. Transient faults are tried again within the engine's
// retry budget (HttpRequest::retry_transient).
class HttpFetch {
public:
    // With its own engine.
    explicit HttpFetch(const FetchSettings &settings = {});
    // On a shared engine, which must outlive this object.
    explicit HttpFetch(HttpEngine &engine);
    ~HttpFetch();
    HttpFetch(const HttpFetch &) = delete;
    HttpFetch &operator=(const HttpFetch &) = delete;

    // Writes the body to a fresh temporary file beside path and puts it in place of path
    // only when the whole body has arrived; a failed transfer leaves path as it was. A
    // body larger than the segment cap is a failure. With a range set, only that range is
    // asked for (a Range header) and only a 206 reply of exactly that many bytes counts
    // as success.
    // check judges the body's first bytes before it is kept (see HttpRequest::check_body).
    FetchResult to_file(const QString &url, const QString &path, const ByteRange &range = ByteRange(),
                        const std::function<QString(const QByteArray &, const QString &)> &check = {});
    // Asks for the headers only.
    FetchResult head(const QString &url);

    // Keeps the body in memory; a body larger than max_bytes is a failure. With a range
    // set, only that range is asked for, as to_file() asks.
    FetchResult to_memory(const QString &url, QByteArray *body, qint64 max_bytes, const ByteRange &range = ByteRange());

    // Ends the transfer in progress, if any, as Cancelled.
    void abort();

    HttpEngine &engine() const { return *engine_; }

private:
    FetchResult perform(HttpRequest request, QByteArray *body);

    std::unique_ptr<HttpEngine> own_engine_;
    HttpEngine *engine_;
    QPointer<HttpTransfer> current_;
};
