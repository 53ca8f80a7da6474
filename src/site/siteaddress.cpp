/*
 * Compares the origins of two addresses twice, once as libcurl splits them and once as Qt does.
 * Each parser's reading is compared only with its own reading of the base, and an address that
 * either parser cannot split counts as off the site.
 */
#include "siteaddress.h"

#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace {
struct Origin {
    QString scheme;
    QString host;
    long port = -1;
    bool operator==(const Origin &other) const
    {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// The origin as libcurl reads the address when it fetches it, or none.
bool curl_origin(const QString &address, Origin *origin)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url)
        return false;
    const QByteArray text = address.toUtf8();
    if (curl_url_set(url.get(), CURLUPART_URL, text.constData(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    auto part = [&](CURLUPart which, unsigned int flags, QString *value) {
        char *got = nullptr;
        if (curl_url_get(url.get(), which, &got, flags) != CURLUE_OK)
            return false;
        *value = QString::fromUtf8(got).toLower();
        curl_free(got);
        return true;
    };
    QString port;
    // The default port is filled in when the address names none, so an https address without a
    // port equals one with 443. A scheme without a known default and no port given yields no
    // origin.
    if (!part(CURLUPART_SCHEME, 0, &origin->scheme) || !part(CURLUPART_HOST, 0, &origin->host)
        || !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &port))
        return false;
    bool ok = false;
    origin->port = port.toLong(&ok);
    return ok;
}

bool qt_origin(const QString &address, Origin *origin)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    origin->scheme = url.scheme().toLower();
    origin->host = url.host(QUrl::FullyEncoded).toLower();
    // Other schemes without a port get -1, which still compares equal on both sides.
    const int fallback = origin->scheme == QLatin1String("https") ? 443 : origin->scheme == QLatin1String("http") ? 80 : -1;
    origin->port = url.port(fallback);
    return true;
}
} // namespace

bool SiteAddress::is_on_site(const QString &address, const QString &base)
{
    Origin site;
    Origin fetched;
    Origin site_qt;
    Origin fetched_qt;
    // A path ":8080/x" appended to an https base without a port gives 8080 against 443 and is
    // refused.
    return curl_origin(base, &site) && curl_origin(address, &fetched) && site == fetched
           && qt_origin(base, &site_qt) && qt_origin(address, &fetched_qt) && site_qt == fetched_qt;
}
