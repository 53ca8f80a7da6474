/*
 * Carries one GET or HEAD from request to FetchResult on a libcurl easy handle lent by the engine.
 * prepare() sets the handle up, write() takes the body while libcurl runs, and complete() turns
 * the end of a try into a result. When write() refuses bytes, it first leaves the cause in a
 * member such as too_large_ or header_fault_, which complete() reads before libcurl's own code. A
 * file body grows in a part file that takes the real name only after success. Before another try,
 * reset_for_retry() must clear what the last one left.
 */
#include "httptransfer.h"

#include "curlcause.h"
#include "filecause.h"
#include "filesafety.h"
#include "httpengine.h"
#include "retrypolicy.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>

namespace {
// libcurl would guess a scheme for an address without one; only absolute http and
// https addresses are fetched.
bool is_http_address(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

// Status 0, which libcurl reports while there is no reply, counts as no success.
bool is_success(long status)
{
    return status >= 200 && status <= 299;
}
} // namespace

HttpTransfer::HttpTransfer(HttpEngine *engine, const HttpRequest &request) : engine_(engine), request_(request)
{
    // Set from the start, so a transfer that ends without a request still names an address.
    result_.final_url = request.url;
    retry_timer_.setSingleShot(true);
}

HttpTransfer::~HttpTransfer()
{
    // libcurl holds a plain pointer to this object as its write target, so the handle must leave
    // the engine before the object goes. No finished() is emitted from here.
    if (!finished_) {
        if (engine_) {
            engine_->detach(this);
            engine_->forget_waiting(this);
        }
        drop_part_file();
    }
}

// Clears all that the last try left in the body, the flags and the counters. Only the retry count
// and the time spent retrying survive, as they run over all tries.
void HttpTransfer::reset_for_retry()
{
    drop_part_file();
    body_.clear();
    first_bytes_.clear();
    write_error_.clear();
    header_fault_.clear();
    too_large_ = false;
    range_ignored_ = false;
    headers_checked_ = false;
    received_ = 0;
    reported_ = 0;
    retry_after_ms_ = -1;
    finished_ = false;
    const int retries = result_.retries;
    const qint64 retried_ms = result_.retried_ms;
    // complete() sets a status only on failure, so success rests on the one a fresh FetchResult
    // starts with; a leftover failure would stick.
    result_ = FetchResult();
    result_.final_url = request_.url;
    result_.retries = retries;
    result_.retried_ms = retried_ms;
}

// With fail_on_http_error false, complete() leaves a transient status such as 503 as Ok. Once no
// further try follows, this turns it into a failure and drops the body; a result that already
// failed keeps its own cause.
void HttpTransfer::give_up_retrying()
{
    if (result_.status != FetchResult::Ok)
        return;
    result_.status = FetchResult::Failed;
    result_.reason = CurlCause::http_status(result_.http_status);
    result_.error = CurlCause::http_status(result_.http_status, request_.url);
    body_.clear();
}

// Takes over the handle. On false the transfer has already ended, the handle is back with the
// engine and finished() is queued, so there is nothing to run.
bool HttpTransfer::prepare(std::unique_ptr<CurlEasy> curl)
{
    const QUrl address(request_.url, QUrl::TolerantMode);
    if (!is_http_address(address)) {
        engine_->give_back(std::move(curl));
        end_at_once(FetchResult::Failed,
                     QCoreApplication::translate("HttpTransfer", "不是完整的 http 或 https 地址：%1").arg(request_.url));
        return false;
    }
    // An empty range cannot be asked for: with offset 5 and length 0, range_text() would give
    // "5-", which means everything from byte 5 on.
    if (request_.range_offset >= 0 && request_.range_length == 0 && request_.target == HttpRequest::Target::File) {
        engine_->give_back(std::move(curl));
        finish_empty_range();
        return false;
    }
    curl_ = std::move(curl);
    curl_->reset(engine_->settings());
    // Forgets the share set for an earlier try; otherwise set_receive_limit() would take an equal
    // share as already set and return early.
    receive_limit_ = 0;
    curl_->set_headers(request_.headers);
    CURL *handle = curl_->handle();
    url_bytes_ = address.toEncoded();
    curl_easy_setopt(handle, CURLOPT_URL, url_bytes_.constData());
    engine_->proxy_.apply(handle, address.scheme());
    if (request_.head_only)
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // libcurl fails by itself only from status 400 up; complete() catches the other replies
    // outside 2xx.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, request_.fail_on_http_error ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpTransfer::write_callback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_PRIVATE, this);
    if (request_.timeout_ms > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, request_.timeout_ms);
    if (request_.range_offset >= 0) {
        range_ = range_text().toLatin1();
        curl_easy_setopt(handle, CURLOPT_RANGE, range_.constData());
    }
    return true;
}

// The last byte is inclusive: offset 100 with length 50 gives "100-149", and with length -1 gives
// "100-".
QString HttpTransfer::range_text() const
{
    QString text = QString::number(request_.range_offset) + QLatin1Char('-');
    if (request_.range_length > 0)
        text += QString::number(request_.range_offset + request_.range_length - 1);
    return text;
}

void HttpTransfer::finish_empty_range()
{
    if (open_part_file())
        put_in_place();
    // Opening and renaming both report through write_error_, so one test covers either step.
    if (!write_error_.isEmpty()) {
        end_at_once(FetchResult::Failed, FileCause::cannot_write(request_.file_path, write_error_));
        return;
    }
    end_at_once(FetchResult::Ok, QString());
}

bool HttpTransfer::put_in_place()
{
    part_.close();
    // One step that replaces an earlier file: the name never shows a partial body.
    if (FileSafety::replace(part_path(), request_.file_path, &write_error_))
        return true;
    // The file is closed by now, and drop_part_file() removes only an open one, so it has to be
    // deleted here.
    QFile::remove(part_path());
    return false;
}

void HttpTransfer::end_at_once(FetchResult::Status status, const QString &error)
{
    // Set at once although the signal comes later, so an abort() in between does nothing and this
    // result stands.
    finished_ = true;
    result_.status = status;
    result_.error = error;
    result_.reason = error;
    // The owner connects to finished() only after start() returned.
    QMetaObject::invokeMethod(this, &HttpTransfer::finished, Qt::QueuedConnection);
}

void HttpTransfer::abort()
{
    if (finished_)
        return;
    if (engine_) {
        // Detached first, so libcurl delivers no more bytes while the part file and the body are
        // dropped.
        engine_->detach(this);
        engine_->forget_waiting(this);
    }
    drop_part_file();
    body_.clear();
    finished_ = true;
    result_.status = FetchResult::Cancelled;
    result_.reason = QStringLiteral("cancelled");
    result_.error = QStringLiteral("cancelled: %1").arg(request_.url);
    // Emitted directly, not queued, and last, so a slot sees the settled result.
    emit finished();
}

size_t HttpTransfer::write_callback(char *data, size_t size, size_t count, void *self)
{
    return static_cast<HttpTransfer *>(self)->write(data, size * count);
}

long HttpTransfer::http_status() const
{
    long status = 0;
    curl_easy_getinfo(curl_->handle(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Returning length accepts the bytes; returning less makes libcurl end the transfer with a write
// error.
size_t HttpTransfer::write(const char *data, size_t length)
{
    // Must come before anything is stored or counted, since the same bytes arrive again after the
    // pause.
    if (engine_ && engine_->step_spent()) {
        engine_->hold(this);
        return CURL_WRITEFUNC_PAUSE; // libcurl keeps these bytes and hands them over again on resuming
    }
    const qint64 size = qint64(length);
    const long status = http_status();
    // Reported as taken but not counted in received_, so the reply runs to its end and complete()
    // judges the status.
    if (request_.target == HttpRequest::Target::File && !is_success(status))
        return length; // the body of a reply that is no success is not what was asked for
    // Checked once, at the first body bytes, before any of them is kept.
    if (is_success(status) && !headers_checked_ && !headers_fit())
        return 0;
    if (request_.range_offset >= 0 && is_success(status) && status != 206) {
        range_ignored_ = true; // the whole resource instead of the part asked for: not worth receiving
        return 0;
    }
    // With a cap of 1000 and 900 bytes received, a block of 100 still fits; one of 101 is refused
    // whole and ends the transfer.
    if (request_.max_bytes >= 0 && received_ + size > request_.max_bytes) {
        too_large_ = true;
        return 0;
    }
    // Gathers across blocks: after a first one of 300 bytes, only 212 of the next are added to
    // reach 512.
    if (request_.check_body && first_bytes_.size() < HttpRequest::check_bytes)
        first_bytes_.append(data, int(qMin(size, qint64(HttpRequest::check_bytes - first_bytes_.size()))));
    if (request_.target == HttpRequest::Target::Memory) {
        body_.append(data, int(size));
    } else {
        // Opened only when there are bytes to keep, so a reply refused earlier creates no file.
        if (!part_.isOpen() && !open_part_file())
            return 0;
        if (!FileSafety::write_all(part_, data, size)) {
            write_error_ = part_.errorString();
            return 0;
        }
    }
    received_ += size;
    return length;
}

// Lies in the target's own directory, so the final rename stays within one file system.
QString HttpTransfer::part_path() const
{
    return request_.file_path + QStringLiteral(".part~");
}

bool HttpTransfer::open_part_file()
{
    // Made afresh, so whatever lay under the name (a link, say) is never written through.
    // Unbuffered, so a full disk is reported by the write that meets it, with its cause.
    part_.setFileName(part_path());
    // NewOnly refuses an existing file, so a leftover must go first. If it cannot be removed,
    // open() fails and supplies the cause.
    QFile::remove(part_path());
    if (part_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return true;
    write_error_ = part_.errorString();
    return false;
}

// Does nothing unless the part file is open, so it can be called before the first body bytes or
// after put_in_place().
void HttpTransfer::drop_part_file()
{
    if (part_.isOpen()) {
        part_.close();
        part_.remove();
    }
}

QByteArray HttpTransfer::header(const char *name) const
{
    curl_header *found = nullptr;
    // Index 0 takes the first header of that name, and request -1 the last request, so after a
    // redirect the final reply is read. A missing header and an empty one both come back empty.
    if (curl_easy_header(curl_->handle(), name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK || !found || !found->value)
        return QByteArray();
    return QByteArray(found->value).trimmed();
}

// On false the cause is in header_fault_, where complete() finds it.
bool HttpTransfer::headers_fit()
{
    headers_checked_ = true;
    // libcurl is never asked to decode, so an encoded body would be kept as it came.
    const QByteArray encoding = header("Content-Encoding");
    if (!encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
        header_fault_ = QStringLiteral("服务器发来了未请求的压缩内容（Content-Encoding: %1）").arg(QString::fromLatin1(encoding));
        return false;
    }
    if (request_.range_offset >= 0 && http_status() == 206) {
        // "bytes <first>-<last>/<length or *>"
        const QByteArray range = header("Content-Range");
        // For "bytes 100-149/1000" the marks are at 5, 9 and 13, which cuts out 100 and 149; that
        // fits offset 100 with length 50.
        const int space = range.indexOf(' ');
        const int dash = range.indexOf('-', space + 1);
        const int slash = range.indexOf('/', dash + 1);
        bool first_ok = false;
        bool last_ok = false;
        const qint64 first = range.mid(space + 1, dash - space - 1).toLongLong(&first_ok);
        const qint64 last = range.mid(dash + 1, slash - dash - 1).toLongLong(&last_ok);
        const bool fits = range.startsWith("bytes ") && dash > 0 && slash > 0 && first_ok && last_ok
                          && first == request_.range_offset
                          && (request_.range_length < 0 || last == request_.range_offset + request_.range_length - 1);
        if (!fits) {
            header_fault_ = QStringLiteral("服务器回复的字节范围（%1）不是所请求的 %2")
                                .arg(range.isEmpty() ? QStringLiteral("没有 Content-Range") : QString::fromLatin1(range),
                                     range_text());
            return false;
        }
    }
    return true;
}

void HttpTransfer::note_resource()
{
    result_.etag = header("ETag");
    result_.last_modified = header("Last-Modified");
    result_.content_type = QString::fromLatin1(header("Content-Type"));
    const QByteArray range = header("Content-Range");
    const int slash = range.lastIndexOf('/');
    bool ok = false;
    // The total after the slash is preferred, as a partial reply's Content-Length covers only the
    // part: "bytes 100-149/1000" gives 1000, not 50. A total of "*" is no number and gives -1.
    if (slash >= 0) {
        const qint64 total = range.mid(slash + 1).toLongLong(&ok);
        result_.resource_length = ok ? total : -1;
        return;
    }
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl_->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
        result_.resource_length = length;
    // HTTP/2 and later frame every body; HTTP/1 does only by a length or by chunks.
    long version = 0;
    curl_easy_getinfo(curl_->handle(), CURLINFO_HTTP_VERSION, &version);
    const bool http1 = version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
    // Such a body ends when the server closes the connection, so one cut short looks the same as a
    // whole one.
    result_.ended_by_close = http1 && header("Content-Length").isEmpty()
                             && !header("Transfer-Encoding").toLower().contains("chunked");
}

void HttpTransfer::set_receive_limit(qint64 bytes_per_second)
{
    // Without a handle there is nothing to set. A limit of 0 lifts the cap and restores the
    // settings' floor below.
    if (bytes_per_second == receive_limit_ || !curl_)
        return;
    receive_limit_ = bytes_per_second;
    CURL *handle = curl_->handle();
    curl_easy_setopt(handle, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t(bytes_per_second));
    // A share below the stall rule's floor is no stall: the floor comes down to half the
    // share, which a transfer held to its share still clears.
    const long floor = engine_->settings().low_speed_limit;
    // With a floor of 1000, a share of 600 lowers it to 300 and a share of 4000 leaves it at 1000.
    // At least 1 is kept, because 0 would switch the stall rule off.
    const long lowered = long(std::min<qint64>(floor, std::max<qint64>(1, bytes_per_second / 2)));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, bytes_per_second > 0 ? lowered : floor);
}

// Needs curl_ still in place, since status, headers and error text are read from it. It does not
// emit finished(), because the engine may still decide on another try, for which reset_for_retry()
// clears finished_ again.
void HttpTransfer::complete(CURLcode code)
{
    finished_ = true;
    CURL *handle = curl_->handle();
    char *effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result_.final_url = QString::fromUtf8(effective);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result_.http_status);
    const long status = result_.http_status;
    // A request sent means a connection, a new one or one kept alive from before.
    long request_bytes = 0;
    curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_bytes);
    const bool connected = request_bytes > 0 || status > 0;
    if (code == CURLE_OK && is_success(status)) {
        // write() never ran for a HEAD or an empty body, so the headers are judged here, in time
        // for the header_fault_ test below.
        if (!headers_checked_)
            headers_fit();
        note_resource();
    }
    const QString &url = request_.url;

    auto fail = [this](FetchResult::Status kind, const QString &reason, const QString &error) {
        result_.status = kind;
        result_.reason = reason;
        result_.error = error;
    };
    // The causes write() recorded come first, because libcurl's code for them says only that
    // writing failed.
    if (too_large_) {
        const QString reason = QCoreApplication::translate("HttpTransfer", "回复超过 %1 字节").arg(request_.max_bytes);
        fail(FetchResult::Failed, reason,
             QCoreApplication::translate("HttpTransfer", "%1 的回复超过 %2 字节").arg(url).arg(request_.max_bytes));
    } else if (!header_fault_.isEmpty()) {
        fail(FetchResult::Failed, header_fault_, QStringLiteral("%1：%2").arg(header_fault_, url));
    } else if (!write_error_.isEmpty()) {
        const QString reason = FileCause::cannot_write(request_.file_path, write_error_);
        // The second half catches a reply such as an empty 200, for which write() never got to set
        // range_ignored_.
        fail(FetchResult::Failed, reason, reason);
    } else if (range_ignored_ || (request_.range_offset >= 0 && code == CURLE_OK && status != 206 && is_success(status))) {
        const QString reason = QStringLiteral("服务器没有按字节范围 %1 回复（HTTP %2 而非 206）").arg(range_text()).arg(status);
        fail(FetchResult::Failed, reason, QStringLiteral("%1：%2").arg(reason, url));
    } else if (code == CURLE_OK && request_.range_offset >= 0 && request_.range_length > 0
               && received_ != request_.range_length) {
        // Content-Range may name the right bytes while the body falls short: 30 bytes received for
        // "100-149" are not the 50 asked for.
        const QString reason = QStringLiteral("字节范围 %1 的回复有 %2 字节，应为 %3 字节")
                                   .arg(range_text())
                                   .arg(received_)
                                   .arg(request_.range_length);
        fail(FetchResult::Failed, reason, QStringLiteral("%1：%2").arg(reason, url));
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // No connection made in time is the network's fault, retried as such where asked.
        const bool network = request_.retry_transient && !connected;
        // A time-out after the request went out stays TimedOut, as does any time-out with
        // retry_transient off.
        fail(network ? FetchResult::Failed : FetchResult::TimedOut, CurlCause::reason(code, curl_->describe(code)),
             CurlCause::describe(code, curl_->describe(code), url));
        // A stall may pass too, but its owner decides about another try (see schedule_retry).
        result_.transient = true;
        result_.connection_level = !connected;
    } else if (request_.fail_on_http_error
               && (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && !is_success(status)))) {
        fail(FetchResult::Failed, CurlCause::http_status(status), CurlCause::http_status(status, url));
    } else if (code != CURLE_OK) {
        fail(FetchResult::Failed, CurlCause::reason(code, curl_->describe(code)),
             CurlCause::describe(code, curl_->describe(code), url));
        result_.transient = RetryPolicy::is_transient(code, connected);
        result_.connection_level = RetryPolicy::is_connection_level(code, status > 0);
    }
    // Stands apart from the chain above, as a transient status may have left the result Ok and
    // must still be marked for a retry. Faults found in the headers, the size or the writing are
    // left out.
    if ((code == CURLE_OK || code == CURLE_HTTP_RETURNED_ERROR) && RetryPolicy::is_transient_status(status)
        && header_fault_.isEmpty() && write_error_.isEmpty() && !too_large_) {
        result_.transient = true;
        retry_after_ms_ = RetryPolicy::retry_after_ms(header("Retry-After"));
    }

    // Runs before put_in_place(), so a refused body never replaces an earlier file. An empty body
    // reaches the check with no bytes at all.
    if (result_.ok() && request_.check_body) {
        const QString fault = request_.check_body(first_bytes_, result_.content_type);
        if (!fault.isEmpty())
            fail(FetchResult::Failed, fault, QStringLiteral("%1：%2").arg(fault, url));
    }
    if (request_.target == HttpRequest::Target::File) {
        if (result_.ok() && !part_.isOpen() && !open_part_file()) { // an empty body still makes an empty file
            const QString reason = FileCause::cannot_write(request_.file_path, write_error_);
            fail(FetchResult::Failed, reason, reason);
        }
        if (!result_.ok()) {
            drop_part_file();
        } else if (!put_in_place()) {
            // Success holds only once the rename has worked; until then the result can still turn
            // into a failure.
            const QString reason = FileCause::cannot_write(request_.file_path, write_error_);
            fail(FetchResult::Failed, reason, reason);
        }
    }
    // A failed transfer hands out no partial body.
    if (!result_.ok())
        body_.clear();
}
