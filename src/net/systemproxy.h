#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

// The proxy the system's own settings name, the one a browser uses: on Windows the
// Internet options of the current user. libcurl reads the http_proxy, https_proxy and
// all_proxy variables itself; where one of them is set, or on other systems, this names
// no proxy and libcurl keeps its own way.
class SystemProxy {
public:
    // The settings as they are now.
    static SystemProxy read();

    // From the Internet options' two texts: the proxy, as "host:port" for every scheme or
    // as "http=host:port;https=host:port;socks=host:port", and the list of addresses that
    // go direct, such as "*.example.com;10.*;<local>".
    static SystemProxy from_options(const QString &proxy, const QString &bypass);

    bool is_empty() const { return http_.isEmpty() && https_.isEmpty(); }
    // The proxy address for libcurl for an address of the scheme; empty for no proxy.
    QByteArray proxy_for(const QString &scheme) const;
    // libcurl's list of hosts that go direct, or empty.
    QByteArray no_proxy() const { return no_proxy_; }

    // Sets the proxy for an address of the scheme on the handle, or leaves it alone.
    void apply(CURL *handle, const QString &scheme) const;

private:
    QByteArray http_;
    QByteArray https_;
    QByteArray no_proxy_;
};
