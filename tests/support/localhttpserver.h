#pragma once

#include <httplib.h>

#include <QString>

#include <thread>

// A real HTTP server on 127.0.0.1 and a free port, running on its own thread for the
// life of the object. Add handlers through server() before calling start().
class LocalHttpServer {
public:
    LocalHttpServer();
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer &) = delete;
    LocalHttpServer &operator=(const LocalHttpServer &) = delete;

    httplib::Server &server() { return server_; }

    // Binds, starts serving and waits until the server accepts connections.
    void start();
    void stop();

    int port() const { return port_; }
    // A port on 127.0.0.1 that a server has just let go: a connection to it is refused.
    static int released_port();
    // "http://127.0.0.1:<port>"
    QString base_url() const;

    // Makes libcurl send plain-HTTP requests through this server (the standard
    // http_proxy variable), so it can answer for any host, such as the built-in
    // course-site address. A request's path then arrives in absolute form; use
    // origin_path() to strip the scheme and host.
    void use_as_http_proxy();
    static std::string origin_path(const std::string &target);

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
};
