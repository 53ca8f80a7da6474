#include "localhttpserver.h"

#include <QtGlobal>

#include <chrono>
#include <stdexcept>

LocalHttpServer::LocalHttpServer()
{
    // Without these, every request on a reused loopback connection waits for delayed ACKs.
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

void LocalHttpServer::start()
{
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void LocalHttpServer::stop()
{
    if (thread_.joinable()) {
        server_.stop();
        thread_.join();
    }
}

int LocalHttpServer::released_port()
{
    LocalHttpServer server;
    server.start();
    return server.port();
}

QString LocalHttpServer::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void LocalHttpServer::use_as_http_proxy()
{
    // Upper case first: on Windows a variable's name has no case, so unsetting HTTP_PROXY
    // after setting http_proxy would take the proxy away again.
    qunsetenv("HTTP_PROXY");
    qunsetenv("NO_PROXY");
    qunsetenv("no_proxy");
    qputenv("http_proxy", base_url().toUtf8());
}

std::string LocalHttpServer::origin_path(const std::string &target)
{
    const auto scheme = target.find("://");
    if (scheme == std::string::npos)
        return target;
    const auto path = target.find('/', scheme + 3);
    return path == std::string::npos ? std::string("/") : target.substr(path);
}
