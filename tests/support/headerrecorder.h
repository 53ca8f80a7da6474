#pragma once

#include "localhttpserver.h"

#include <QString>

#include <mutex>
#include <string>

// A server on 127.0.0.1 that answers one path with a fixed body and keeps the request
// headers that came with it, so a test sees exactly what a client sent.
class HeaderRecorder {
public:
    HeaderRecorder(const std::string &path, const std::string &body, const std::string &content_type);

    QString base_url() const { return server_.base_url(); }
    QString url() const { return base_url() + QString::fromStdString(path_); }
    // The headers of the last request for the path; none before the first.
    httplib::Headers headers() const;

private:
    const std::string path_;
    mutable std::mutex mutex_;
    httplib::Headers headers_;
    LocalHttpServer server_;
};
