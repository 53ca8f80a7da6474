/*
 * Runs HTTP GETs on one libcurl handle and streams each body through a callback into a file or a
 * byte array. to_file() and to_memory() reset the handle, set the callback, its sink and the
 * range, and then call perform(), which adds the address, runs the transfer and sorts the outcome.
 * A callback can stop a transfer only by returning a short count, so it leaves the cause in the
 * sink, and the caller looks there before it passes on perform()'s result. The handle is shared
 * state, so one object runs one transfer at a time.
 */
#include "httpfetch.h"

#include <QFile>
#include <QUrl>

namespace {
// The file is opened (and emptied) only when the first bytes of a successful reply's body
// arrive, so a reply that fails before its body leaves an earlier file as it was.
struct FileSink {
    CURL *handle;
    QFile *file;
    QString error;
    bool range_asked = false;
    bool range_ignored = false;

    // Can be called again: a file already open is not truncated a second time, so to_file() may
    // call this after the callback has written the body.
    bool open()
    {
        // Unbuffered, so a full disk is reported by the write that meets it, with its cause.
        if (file->isOpen() || file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return true;
        error = file->errorString();
        return false;
    }
};

// libcurl aborts with a write error when the count returned differs from the count given. The body
// of an unsuccessful reply is therefore reported as taken though it is dropped, which lets
// perform() see the HTTP status instead of a write error.
size_t write_to_file(char *data, size_t size, size_t count, void *target)
{
    auto *sink = static_cast<FileSink *>(target);
    const qint64 length = qint64(size * count);
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return size_t(length); // the body of a reply that is no success is not the segment
    if (sink->range_asked && status != 206) {
        // The whole resource instead of the part asked for: not worth receiving.
        sink->range_ignored = true;
        return 0;
    }
    if (!sink->open())
        return 0;
    // A write that the disk takes only in part says nothing; the next one gives the cause.
    for (qint64 done = 0; done < length;) {
        const qint64 written = sink->file->write(data + done, length - done);
        // Zero counts as failure too, or the loop would never end. If the disk takes 10,000 of
        // 16,384 bytes, the next round offers the other 6,384 and meets the error.
        if (written <= 0) {
            sink->error = sink->file->errorString();
            return 0;
        }
        done += written;
    }
    return size_t(length);
}

struct MemorySink {
    QByteArray *body;
    qint64 max_bytes;
    bool too_large = false;
};

size_t write_to_memory(char *data, size_t size, size_t count, void *target)
{
    auto *sink = static_cast<MemorySink *>(target);
    const qint64 length = qint64(size * count);
    // Tested before appending, so the body never outgrows the limit: with 90 of 100 bytes held, a
    // chunk of 10 still fits and one of 11 ends the transfer.
    if (sink->body->size() + length > sink->max_bytes) {
        sink->too_large = true;
        return 0;
    }
    sink->body->append(data, int(length));
    return size_t(length);
}

// libcurl would guess a scheme for an address without one; only absolute http and
// https addresses are fetched.
bool is_http_address(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

FetchResult failed(const QString &error)
{
    FetchResult result;
    result.status = FetchResult::Failed;
    result.error = error;
    return result;
}
FetchResult not_http(const QString &url)
{
    return failed(QStringLiteral("not an absolute http or https address: %1").arg(url));
}
} // namespace

HttpFetch::HttpFetch(const FetchSettings &settings) : settings_(settings)
{
    curl_.set_headers({});
}

FetchResult HttpFetch::to_file(const QString &url, const QString &path, const ByteRange &range)
{
    QFile file(path);
    FileSink sink{curl_.handle(), &file, {}};
    sink.range_asked = range.is_set();
    // A Range header cannot ask for zero bytes (offset 500 would give "500-499"), so an empty file
    // is made without any request, and the result keeps http_status 0.
    if (range.is_set() && range.length == 0) {
        if (!sink.open())
            return failed(QStringLiteral("cannot write %1: %2").arg(path, sink.error));
        return FetchResult();
    }
    curl_.reset(settings_);
    curl_easy_setopt(curl_.handle(), CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl_.handle(), CURLOPT_WRITEDATA, &sink);
    // Both ends of an HTTP range are inclusive: offset 1000 and length 500 give "1000-1499".
    const QByteArray bytes = QByteArray::number(range.offset) + '-' + QByteArray::number(range.end() - 1);
    // Null clears a range that an earlier request may have left on the handle.
    curl_easy_setopt(curl_.handle(), CURLOPT_RANGE, range.is_set() ? bytes.constData() : nullptr);
    FetchResult result = perform(url);
    // Comes first because a transfer stopped by the callback looks like a plain write error in
    // result. The second half catches a successful reply with an empty body, for which the
    // callback never ran.
    if (range.is_set() && (sink.range_ignored || (result.ok() && result.http_status != 206))) {
        return failed(QStringLiteral("服务器没有按字节范围 %1 回复（HTTP %2 而非 206）：%3")
                          .arg(QString::fromLatin1(bytes))
                          .arg(result.http_status)
                          .arg(url));
    }
    if (result.ok())
        sink.open(); // an empty body still makes an empty file
    if (!sink.error.isEmpty())
        return failed(QStringLiteral("cannot write %1: %2").arg(path, sink.error));
    if (file.isOpen() && !file.flush())
        return failed(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A 206 reply may still carry another part than the one asked for, so the length is compared
    // too. What was written stays at path; only the result tells that it is unusable.
    if (range.is_set() && result.ok() && file.size() != range.length) {
        return failed(QStringLiteral("字节范围 %1 的回复有 %2 字节，应为 %3 字节：%4")
                          .arg(QString::fromLatin1(bytes))
                          .arg(file.size())
                          .arg(range.length)
                          .arg(url));
    }
    return result;
}

FetchResult HttpFetch::to_memory(const QString &url, QByteArray *body, qint64 max_bytes)
{
    body->clear();
    MemorySink sink{body, max_bytes};
    curl_.reset(settings_);
    curl_easy_setopt(curl_.handle(), CURLOPT_WRITEFUNCTION, write_to_memory);
    curl_easy_setopt(curl_.handle(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl_.handle(), CURLOPT_RANGE, nullptr);
    FetchResult result = perform(url);
    // Replaces the write error libcurl reports for the refused chunk. The body then still holds
    // the bytes taken before it.
    if (sink.too_large)
        return failed(QStringLiteral("the reply of %1 is larger than %2 bytes").arg(url).arg(max_bytes));
    return result;
}

// Expects the write callback, its sink and the range to be set already, as it touches none of
// them.
FetchResult HttpFetch::perform(const QString &url)
{
    const QUrl address(url, QUrl::TolerantMode);
    if (!is_http_address(address))
        return not_http(url);

    CURL *handle = curl_.handle();
    const QByteArray encoded = address.toEncoded();
    curl_easy_setopt(handle, CURLOPT_URL, encoded.constData());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    const CURLcode code = curl_easy_perform(handle);

    FetchResult result;
    char *effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.final_url = QString::fromUtf8(effective);
    else
        result.final_url = url;

    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    result.http_status = status;
    // Tested before the status, so a transfer that stalls after a 200 header is still a time-out
    // and can be tried again.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        result.status = FetchResult::TimedOut;
        result.error = QStringLiteral("%1: %2").arg(curl_.describe(code), url);
    } else if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299))) {
        // The second condition covers replies that libcurl itself accepts, such as a 304.
        result.status = FetchResult::Failed;
        result.error = QStringLiteral("HTTP %1: %2").arg(status).arg(url);
    } else if (code != CURLE_OK) {
        result.status = FetchResult::Failed;
        result.error = QStringLiteral("%1: %2").arg(curl_.describe(code), url);
    }
    return result;
}
