/*
 * Maps libcurl's result codes to short translatable phrases and builds the messages from them.
 * summary() supplies the phrase for both reason() and describe(), which add libcurl's text behind
 * it; http_status() stands apart, as a server's status is not a CURLcode.
 */
#include "curlcause.h"

namespace {
QString in_parentheses(const QString &text)
{
    return text.isEmpty() ? QString() : QStringLiteral("（") + text + QStringLiteral("）");
}
} // namespace

QString CurlCause::summary(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return tr("找不到服务器");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return tr("找不到代理服务器");
    case CURLE_COULDNT_CONNECT:
        return tr("无法连接服务器");
    case CURLE_OPERATION_TIMEDOUT:
        return tr("连接超时");
    // Codes grouped under one phrase stay distinguishable through the curl text that reason() and
    // describe() append.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return tr("传输中断");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return tr("安全连接失败");
    case CURLE_TOO_MANY_REDIRECTS:
        return tr("重定向次数过多");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return tr("不支持的地址协议");
    case CURLE_URL_MALFORMAT:
        return tr("地址格式不正确");
    // libcurl also gives this code when a write callback takes fewer bytes than it was handed.
    case CURLE_WRITE_ERROR:
        return tr("无法保存收到的数据");
    case CURLE_ABORTED_BY_CALLBACK:
        return tr("传输已取消");
    default:
        return tr("下载失败");
    }
}

QString CurlCause::reason(CURLcode code, const QString &curl_text)
{
    return summary(code) + in_parentheses(curl_text);
}

QString CurlCause::describe(CURLcode code, const QString &curl_text, const QString &url)
{
    // Joined with + and not arg(), so percent escapes in the address are never read as place
    // markers.
    return summary(code) + QStringLiteral("：") + url + in_parentheses(curl_text);
}

QString CurlCause::http_status(long status, const QString &url)
{
    const QString text = tr("服务器返回 %1").arg(status);
    return url.isEmpty() ? text : text + QStringLiteral("：") + url;
}
