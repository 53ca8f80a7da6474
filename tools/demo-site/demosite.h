#pragma once

#include "democatalogue.h"

#include <httplib.h>

#include <memory>
#include <string>

// The demo course site on 127.0.0.1. It answers plain requests and, as an HTTP proxy,
// requests in absolute form for any host, by path alone, so a program whose course-site
// host does not exist reaches it through the standard http_proxy variable.
class DemoSite {
public:
    DemoSite(std::string site_base, std::string media_folder);

    // Binds 127.0.0.1 (port 0: any free port) and builds the pages; returns the port.
    int bind(int port);
    // Every segment is answered only after this many milliseconds (0, the default: at once).
    void set_segment_delay(int milliseconds) { segment_delay_ms_ = milliseconds; }
    // Serves until the process ends; logs one line per request on stdout.
    void serve();

    // "http://www.example/a/b?c" -> "/a/b"; a path stays as it is.
    static std::string origin_path(const std::string &target);

private:
    void answer(const httplib::Request &request, httplib::Response &response) const;

    std::string site_base_;
    std::string media_folder_;
    int segment_delay_ms_ = 0;
    httplib::Server server_;
    std::unique_ptr<DemoCatalogue> catalogue_;
};
