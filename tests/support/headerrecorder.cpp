/*
 * Stores the headers of each matching GET under a mutex before replying, because the server's
 * handler threads write them while the test's thread copies them out through headers().
 */
#include "headerrecorder.h"

HeaderRecorder::HeaderRecorder(const std::string &path, const std::string &body, const std::string &content_type)
    : path_(path)
{
    server_.server().Get(path, [this, body, content_type](const httplib::Request &request, httplib::Response &response) {
        std::lock_guard<std::mutex> lock(mutex_);
        headers_ = request.headers;
        response.set_content(body, content_type);
    });
    server_.start();
}

httplib::Headers HeaderRecorder::headers() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
}
