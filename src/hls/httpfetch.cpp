/*
 * Turns transfers on an engine into calls that return a finished result. The public fetches differ
 * in the request they build; perform() starts it, waits for its end and hands back the outcome.
 * During that wait current_ is what abort() reaches.
 */
#include "httpfetch.h"

#include "httpengine.h"
#include "httprequest.h"
#include "httptransfer.h"

// own_engine_ is declared before engine_, so it is already built when engine_ takes its pointer;
// the members must keep that order.
HttpFetch::HttpFetch(const FetchSettings &settings)
    : own_engine_(std::make_unique<HttpEngine>(settings)), engine_(own_engine_.get())
{
}

HttpFetch::HttpFetch(HttpEngine &engine) : engine_(&engine) {}

// Defined here, where HttpEngine is a complete type, as the unique_ptr needs in order to delete
// it.
HttpFetch::~HttpFetch() = default;

FetchResult HttpFetch::to_file(const QString &url, const QString &path, const ByteRange &range,
                               const std::function<QString(const QByteArray &, const QString &)> &check)
{
    HttpRequest request = HttpRequest::to_file(url, path, engine_->settings().segment_max_bytes);
    if (range.is_set()) {
        request.range_offset = range.offset;
        request.range_length = range.length;
    }
    request.check_body = check;
    return perform(request, nullptr);
}

FetchResult HttpFetch::head(const QString &url)
{
    HttpRequest request = HttpRequest::to_memory(url, 0);
    request.head_only = true;
    return perform(request, nullptr);
}

FetchResult HttpFetch::to_memory(const QString &url, QByteArray *body, qint64 max_bytes, const ByteRange &range)
{
    body->clear();
    HttpRequest request = HttpRequest::to_memory(url, max_bytes);
    if (range.is_set()) {
        request.range_offset = range.offset;
        request.range_length = range.length;
    }
    return perform(request, body);
}

void HttpFetch::abort()
{
    if (current_)
        current_->abort();
}

FetchResult HttpFetch::perform(HttpRequest request, QByteArray *body)
{
    request.retry_transient = true;
    std::unique_ptr<HttpTransfer> transfer = engine_->start(request);
    current_ = transfer.get();
    HttpEngine::wait_for(*transfer);
    current_ = nullptr;
    // The body is handed over after a failure too, so callers look at the result first.
    if (body)
        *body = transfer->take_body();
    return transfer->result();
}
