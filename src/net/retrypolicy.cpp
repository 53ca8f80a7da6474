/*
 * Sorts libcurl codes and HTTP statuses into faults worth another try or not, and works out the
 * wait before that try. No state is kept between calls: the jitter and the current time come in as
 * arguments, so the same input gives the same wait.
 */
#include "retrypolicy.h"

#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>

bool RetryPolicy::is_transient_status(long status)
{
    switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
        return true;
    default:
        return false;
    }
}

bool RetryPolicy::is_transient(CURLcode code, bool connected)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    case CURLE_OPERATION_TIMEDOUT:
        // A stall on an open connection keeps its own rule; no connection at all is the network.
        return !connected;
    default:
        return false;
    }
}

// A timeout after connecting but before any reply counts here although is_transient refuses it, so
// neither answer implies the other.
bool RetryPolicy::is_connection_level(CURLcode code, bool answered)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return true;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return !answered;
    default:
        return false;
    }
}

qint64 RetryPolicy::backoff_ms(int retry, const FetchSettings &settings, double jitter)
{
    qint64 wait = std::max<qint64>(settings.retry_base_ms, 0);
    // Stopping at the cap keeps a large retry number from overflowing wait. With base 1000 and cap
    // 30000, retry 3 gives 4000, and retry 6 reaches 32000 and is cut to 30000.
    for (int i = 1; i < retry && wait < settings.retry_cap_ms; ++i)
        wait *= 2;
    wait = std::min<qint64>(wait, settings.retry_cap_ms);
    jitter = std::clamp(jitter, -1.0, 1.0);
    // Jitter comes after the cap, so a wait of 30000 can become anything from 24000 to 36000.
    return std::max<qint64>(0, qint64(double(wait) * (1.0 + 0.2 * jitter)));
}

double RetryPolicy::random_jitter()
{
    return QRandomGenerator::global()->generateDouble() * 2.0 - 1.0;
}

qint64 RetryPolicy::retry_after_ms(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    // The bound on seconds keeps the multiplication by 1000 within qint64.
    if (number)
        return seconds < 0 ? -1 : std::min<qint64>(seconds, qint64(1) << 40) * 1000;
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime date = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!date.isValid())
        return -1;
    // The quoted 'GMT' is matched as plain text and sets no zone, so the parsed clock time is
    // relabelled as UTC here, not converted.
    date.setTimeSpec(Qt::UTC);
    return std::max<qint64>(0, now.msecsTo(date));
}
