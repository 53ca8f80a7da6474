/*
 * Answers HTTP requests by path alone, from the prepared pages first and then from segment files
 * on disk. The constructor registers one GET handler for every path, bind() takes the port and
 * builds the pages around it, and serve() then blocks in the listening loop. bind() must have
 * succeeded before serve(), because the handler dereferences the catalogue that only bind()
 * creates.
 */
#include "demosite.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {
const char *const kNotFound =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>404</title></head><body>"
    "<h1>404 Not Found</h1><p>这个演示站点没有这一页。</p></body></html>\n";

bool read_file(const std::string &path, std::string *body)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    *body = bytes.str();
    return true;
}
} // namespace

DemoSite::DemoSite(std::string site_base, std::string media_folder)
    : site_base_(std::move(site_base)), media_folder_(std::move(media_folder))
{
    server_.set_tcp_nodelay(true);
    server_.Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        answer(request, response);
    });
    server_.set_logger([](const httplib::Request &request, const httplib::Response &response) {
        std::printf("%d %s %s\n", response.status, request.method.c_str(), origin_path(request.path).c_str());
        std::fflush(stdout);
    });
}

int DemoSite::bind(int port)
{
    // One library call reports a port and the other a bool, so both are reduced to a port number,
    // with a negative value for failure.
    const int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                                : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound > 0)
        catalogue_ = std::make_unique<DemoCatalogue>(site_base_, "http://127.0.0.1:" + std::to_string(bound));
    return bound;
}

void DemoSite::serve()
{
    server_.listen_after_bind();
}

std::string DemoSite::origin_path(const std::string &target)
{
    const auto scheme = target.find("://");
    if (scheme == std::string::npos)
        return target;
    const auto path = target.find('/', scheme + 3);
    return path == std::string::npos ? std::string("/") : target.substr(path);
}

void DemoSite::answer(const httplib::Request &request, httplib::Response &response) const
{
    const std::string path = origin_path(request.path);
    if (const DemoCatalogue::Resource *resource = catalogue_->find(path)) {
        response.set_content(resource->body, resource->content_type.c_str());
        return;
    }
    const std::string segment = DemoCatalogue::segment_file(path);
    std::string body;
    // The file is read before the delay, so a missing segment gets its 404 at once.
    if (!segment.empty() && read_file(media_folder_ + "/" + segment, &body)) {
        if (segment_delay_ms_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(segment_delay_ms_));
        response.set_content(body, "video/mp2t");
        return;
    }
    response.status = 404;
    response.set_content(kNotFound, "text/html; charset=utf-8");
}
