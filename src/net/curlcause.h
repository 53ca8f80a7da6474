#pragma once

#include <QCoreApplication>
#include <QString>

#include <curl/curl.h>

// A failed transfer in the user's words: what went wrong, in Chinese, with libcurl's own
// (English) text in parentheses for whoever has to look closer.
class CurlCause {
    Q_DECLARE_TR_FUNCTIONS(CurlCause)

public:
    // "无法连接服务器（<curl text>）"; the curl text is left off when empty.
    static QString reason(CURLcode code, const QString &curl_text);
    // "无法连接服务器：<url>（<curl text>）".
    static QString describe(CURLcode code, const QString &curl_text, const QString &url);
    // "服务器返回 404：<url>", or without the address "服务器返回 404".
    static QString http_status(long status, const QString &url = QString());

    // What went wrong, without libcurl's text.
    static QString summary(CURLcode code);
};
