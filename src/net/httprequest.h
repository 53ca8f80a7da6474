#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

// One GET as the engine runs it.
struct HttpRequest {
    enum class Target { Memory, File };

    QString url;
    // Extra request header lines ("Name: value"); none keeps libcurl's defaults.
    QList<QByteArray> headers;

    // Memory: the body is kept, up to max_bytes. File: the body goes to a fresh
    // temporary file beside file_path, renamed over it only when the transfer succeeded.
    Target target = Target::Memory;
    QString file_path;
    qint64 max_bytes = -1; // -1: no cap

    // A reply whose status is not 2xx is a failure (and never touches a file target).
    // When false its body is kept like any other (pages are parsed whatever their status).
    bool fail_on_http_error = true;

    // Asks only for these bytes (a Range header); length -1 runs to the end. Only a 206
    // reply counts then, and with a length, only one of exactly that many bytes. A file
    // target with a range of length 0 becomes an empty file without a request.
    qint64 range_offset = -1;
    qint64 range_length = -1;

    // Asks for the headers only (HEAD); the result carries the reply's validators and length.
    bool head_only = false;

    // For a file target: judges the first bytes of a successful body (up to check_bytes of
    // them) and the reply's Content-Type before the file takes its name. A cause returned
    // fails the transfer and the file is not written.
    std::function<QString(const QByteArray &first_bytes, const QString &content_type)> check_body;
    static constexpr int check_bytes = 512;

    // A transient fault (see RetryPolicy) is tried again after a wait instead of ending
    // the transfer, within the settings' retry budget; the body starts afresh each time.
    // With fail_on_http_error false, a transient status still ends as a failure once the
    // budget is spent. Time-outs of a stall are not retried here: their owner decides.
    bool retry_transient = false;

    // An overall limit on the whole transfer, 0 for none.
    long timeout_ms = 0;

    static HttpRequest to_memory(const QString &url, qint64 max_bytes)
    {
        HttpRequest request;
        request.url = url;
        request.max_bytes = max_bytes;
        return request;
    }
    static HttpRequest to_file(const QString &url, const QString &path, qint64 max_bytes = -1)
    {
        HttpRequest request;
        request.url = url;
        request.target = Target::File;
        request.file_path = path;
        request.max_bytes = max_bytes;
        return request;
    }
};
