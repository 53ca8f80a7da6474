/*
 * Turns the Windows proxy settings of the current user into the forms libcurl takes. read()
 * fetches the two raw texts and from_options() parses them into one address for http, one for
 * https and a comma-separated bypass list, each pattern passing through bypass_entry(). apply()
 * later puts the address that fits the scheme, with the list, on an easy handle. An object without
 * addresses changes nothing on the handle.
 */
#include "systemproxy.h"

#include <QRegularExpression>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#include <winhttp.h>
#endif

namespace {
// "10.*" and "192.168.*" as the address ranges libcurl understands; other patterns with
// "*" in them libcurl cannot match, and they are left out.
QString bypass_entry(QString entry)
{
    // "*.example.com" becomes ".example.com", which libcurl matches as a domain suffix.
    if (entry.startsWith(QLatin1String("*.")))
        entry.remove(0, 1);
    if (!entry.contains(QLatin1Char('*')) || entry == QLatin1String("*"))
        return entry;
    const QStringList parts = entry.split(QLatin1Char('.'));
    // What still holds a "*" must be an IPv4 prefix of at most four parts ending in "*"; an empty
    // result tells the caller to drop the entry.
    if (parts.size() > 4 || parts.last() != QLatin1String("*"))
        return QString();
    QStringList octets;
    for (const QString &part : parts) {
        if (part == QLatin1String("*"))
            break;
        bool number = false;
        const int value = part.toInt(&number);
        if (!number || value < 0 || value > 255)
            return QString();
        octets << part;
    }
    // After the first "*" only more of them may follow: "10.*.*" passes, "10.*.5.*" does not.
    for (const QString &part : parts.mid(octets.size())) {
        if (part != QLatin1String("*"))
            return QString();
    }
    const int bits = 8 * octets.size();
    while (octets.size() < 4)
        octets << QStringLiteral("0");
    return bits == 0 ? QString() : octets.join(QLatin1Char('.')) + QLatin1Char('/') + QString::number(bits);
}

#ifdef Q_OS_WIN
// Names of variables are the same in any case on Windows.
bool proxy_variable_set()
{
    // A variable that is set but empty does not count.
    for (const char *name : {"http_proxy", "https_proxy", "all_proxy"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}
#endif
} // namespace

SystemProxy SystemProxy::read()
{
#ifdef Q_OS_WIN
    if (proxy_variable_set())
        return {};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG options = {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&options))
        return {};
    // WinHTTP leaves the caller to free these strings, so each is copied and then released, and a
    // null one reads as empty.
    const auto take = [](LPWSTR text) {
        const QString value = text ? QString::fromWCharArray(text) : QString();
        if (text)
            GlobalFree(text);
        return value;
    };
    // Called only to free the string.
    take(options.lpszAutoConfigUrl); // an automatic configuration script is not run
    const QString proxy = take(options.lpszProxy);
    const QString bypass = take(options.lpszProxyBypass);
    return from_options(proxy, bypass);
#else
    return {};
#endif
}

SystemProxy SystemProxy::from_options(const QString &proxy, const QString &bypass)
{
    SystemProxy result;
    QString every;
    QString socks;
    for (const QString &item : proxy.split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts)) {
        const int equals = item.indexOf(QLatin1Char('='));
        if (equals < 0) {
            // An address without a scheme serves every scheme; if there are several, the last one
            // wins.
            every = item;
            continue;
        }
        const QString scheme = item.left(equals).trimmed().toLower();
        const QByteArray address = item.mid(equals + 1).trimmed().toUtf8();
        if (scheme == QLatin1String("http"))
            result.http_ = address;
        else if (scheme == QLatin1String("https"))
            result.https_ = address;
        else if (scheme == QLatin1String("socks"))
            socks = item.mid(equals + 1).trimmed();
    }
    const QByteArray fallback = !every.isEmpty()   ? every.toUtf8()
                                : !socks.isEmpty() ? (QStringLiteral("socks4://") + socks).toUtf8()
                                                   : QByteArray();
    if (result.http_.isEmpty())
        result.http_ = fallback;
    if (result.https_.isEmpty())
        result.https_ = fallback;
    // Without a proxy there is nothing to bypass, so the list stays empty.
    if (result.is_empty())
        return result;

    QStringList direct;
    for (const QString &item : bypass.split(QRegularExpression(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts)) {
        // "<local>" stands for names without a dot, which libcurl has no pattern for; the
        // names and addresses of this machine are the ones that matter.
        if (item.compare(QLatin1String("<local>"), Qt::CaseInsensitive) == 0) {
            direct << QStringLiteral("localhost") << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
            continue;
        }
        // A pattern that comes back empty is left out, so its hosts go through the proxy.
        const QString entry = bypass_entry(item);
        if (!entry.isEmpty() && !direct.contains(entry))
            direct << entry;
    }
    result.no_proxy_ = direct.join(QLatin1Char(',')).toUtf8();
    return result;
}

QByteArray SystemProxy::proxy_for(const QString &scheme) const
{
    // Any scheme other than https gets the http address.
    return scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? https_ : http_;
}

void SystemProxy::apply(CURL *handle, const QString &scheme) const
{
    const QByteArray proxy = proxy_for(scheme);
    if (proxy.isEmpty())
        return;
    // libcurl copies string options, so the local proxy may go out of scope after this.
    // CURLOPT_NOPROXY is left unset for an empty list, because setting it would override the
    // no_proxy variable that libcurl reads itself.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.constData());
    if (!no_proxy_.isEmpty())
        curl_easy_setopt(handle, CURLOPT_NOPROXY, no_proxy_.constData());
}
