#pragma once

#include "fetchsettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>

// Owns one libcurl easy handle together with its request header list and its
// error buffer. A handle is reused across requests.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy &) = delete;
    CurlEasy &operator=(const CurlEasy &) = delete;

    CURL *handle() const { return handle_; }

    // libcurl's global initialisation, once per process; every handle runs it before use.
    static void init_library();

    // Replaces the extra request headers ("Name: value" lines); empty restores libcurl's defaults.
    void set_headers(const QList<QByteArray> &lines);

    // Forgets every option of the previous request and sets the ones the tool always
    // uses: http and https only (also across redirects), redirects followed, the
    // connect time-out and the stall rule of settings, no extra headers.
    void reset(const FetchSettings &settings);

    // The reason of a failed transfer: the error buffer when libcurl filled it.
    QString describe(CURLcode code) const;

private:
    CURL *handle_ = nullptr;
    curl_slist *headers_ = nullptr;
    char error_[CURL_ERROR_SIZE] = {};
};
