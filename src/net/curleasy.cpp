/*
 * Prepares a libcurl easy handle for one request after another. reset() comes first for each
 * request, since it wipes the options set before it; the request's own options and set_headers()
 * follow. After a failed transfer describe() reads the error buffer that reset() registered.
 */
#include "curleasy.h"

#include <mutex>
#include <stdexcept>

namespace {
// Larger reads than libcurl's 16 KiB default: fewer calls per segment.
constexpr long receive_buffer_bytes = 128 * 1024;
} // namespace

void CurlEasy::init_library()
{
    static std::once_flag flag;
    std::call_once(flag, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlEasy::CurlEasy()
{
    init_library();
    handle_ = curl_easy_init();
    if (!handle_)
        throw std::runtime_error("curl_easy_init failed");
}

CurlEasy::~CurlEasy()
{
    // libcurl does not copy the header list, so the handle that points to it goes first.
    curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
}

void CurlEasy::set_headers(const QList<QByteArray> &lines)
{
    curl_slist *list = nullptr;
    for (const QByteArray &line : lines) {
        curl_slist *grown = curl_slist_append(list, line.constData());
        // A failed append leaves the old list intact and still ours to free.
        if (!grown) {
            curl_slist_free_all(list);
            throw std::bad_alloc();
        }
        list = grown;
    }
    // The handle gets the new list before the old one is freed, so it never points to freed
    // memory. No lines means a null list.
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
    curl_slist_free_all(headers_);
    headers_ = list;
}

void CurlEasy::reset(const FetchSettings &settings)
{
    curl_easy_reset(handle_);
    set_headers({});
    // Cleared so that describe() cannot return the text of an earlier request.
    error_[0] = '\0';
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
    // Keeps libcurl from using signals for time-outs, which do not mix with threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, settings.low_speed_limit);
    curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, settings.low_speed_time_s);
    curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
}

QString CurlEasy::describe(CURLcode code) const
{
    if (error_[0] != '\0')
        return QString::fromUtf8(error_);
    return QString::fromUtf8(curl_easy_strerror(code));
}
