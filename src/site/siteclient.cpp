#include "siteclient.h"

namespace {
size_t append_body(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, int(size * count));
    return size * count;
}
} // namespace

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

SiteClient::SiteClient(const QString &base, const FetchSettings &settings) : base_(base), settings_(settings)
{
    QList<QByteArray> lines;
    for (const auto &entry : header())
        lines.append(entry.first + ": " + entry.second);
    curl_.set_headers(lines);
}

QString SiteClient::catalogue_page_url(int grade_id, int index) const
{
    QString path;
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
    return base_ + path;
}

HtmlDocument SiteClient::get_html(const QString &url)
{
    QByteArray body;
    curl_.reset(settings_);
    CURL *handle = curl_.handle();
    const QByteArray address = url.toUtf8();
    curl_easy_setopt(handle, CURLOPT_URL, address.constData());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK)
        throw PageFetchError(url, curl_.describe(code));
    return HtmlDocument(body);
}
