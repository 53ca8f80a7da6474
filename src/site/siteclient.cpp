/*
 * Builds page addresses by appending paths to the base, and fetches pages through an engine that
 * is either owned or shared. Both public fetches end in one private method, which adds the headers
 * and time limit, turns failures into exceptions and parses the body. They differ in retrying and
 * in which events run during the wait.
 */
#include "siteclient.h"

#include "httpengine.h"

QString SiteClient::base_address()
{
    return QStringLiteral(COURSE_SITE_BASE);
}

const QList<QPair<QByteArray, QByteArray>> &SiteClient::header()
{
    static const QList<QPair<QByteArray, QByteArray>> fixed = {
        {"User-Agent",
         "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/72.0.3626.81 Safari/537.36"},
        {"Accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8,"
         "application/signed-exchange;v=b3;q=0.9"},
    };
    return fixed;
}

SiteClient::SiteClient(const QString &base, const FetchSettings &settings)
    : base_(base), own_engine_(std::make_unique<HttpEngine>(settings)), engine_(own_engine_.get())
{
}

SiteClient::SiteClient(const QString &base, HttpEngine &engine) : base_(base), engine_(&engine) {}

// Defined here because the unique_ptr needs the complete HttpEngine, which the header only
// declares.
SiteClient::~SiteClient() = default;

QString SiteClient::catalogue_page_url(int grade_id, int index) const
{
    QString path;
    // Grade 4 with index 2 gives "tbktxx42"; grade 8 with index 1 gives "tbktcz21", as grades 7 to
    // 9 count from 1 again. Grade 10 and those above 11 have a single page and ignore the index.
    if (grade_id < 7)
        path = QStringLiteral("/tbkt/tbktxx%1%2/index.html").arg(grade_id).arg(index);
    else if (grade_id <= 9)
        path = QStringLiteral("/tbkt/tbktcz%1%2/index.html").arg(grade_id - 6).arg(index);
    else if (grade_id == 10)
        path = QStringLiteral("/tbkt/yktczzkfx/index.html");
    else if (grade_id == 11)
        path = QStringLiteral("/tbkt/tbktgz1%1/index.html").arg(index);
    else
        path = QStringLiteral("/tbkt/yktgzgkfx/index.html");
    return base_ + path;
}

QString SiteClient::lesson_page_url(const QString &path) const
{
    // The path is appended as it stands, so it must bring its own leading slash.
    return base_ + path;
}

HtmlDocument SiteClient::get_html(const QString &url)
{
    return fetch(HttpRequest::to_memory(url, engine_->settings().page_max_bytes), QEventLoop::ExcludeUserInputEvents);
}

HtmlDocument SiteClient::get_lesson_html(const QString &url)
{
    HttpRequest request = HttpRequest::to_memory(url, engine_->settings().page_max_bytes);
    request.retry_transient = true;
    return fetch(request, QEventLoop::AllEvents);
}

HtmlDocument SiteClient::fetch(HttpRequest request, QEventLoop::ProcessEventsFlags flags)
{
    const QString url = request.url;
    for (const auto &entry : header())
        request.headers.append(entry.first + ": " + entry.second);
    // An error status such as 404 still delivers its page, and the caller tells it apart by
    // last_status().
    request.fail_on_http_error = false;
    request.timeout_ms = engine_->settings().page_timeout_ms;

    QByteArray body;
    const FetchResult result = engine_->run(request, &body, flags);
    if (result.status == FetchResult::Cancelled)
        throw PageFetchCancelled(url);
    if (!result.ok())
        throw PageFetchError(url, result.reason, result.transient_retried_ms());
    // Reached only when a page arrived: after an exception the status of the earlier page remains.
    last_status_ = result.http_status;
    return HtmlDocument(body);
}
