#pragma once

#include <QString>

#include <atomic>
#include <thread>

// A server on 127.0.0.1 that answers every request with the start of a large body, then
// resets the connection (a raw socket, since an HTTP library closes connections politely).
class ResettingHost {
public:
    ResettingHost();
    ~ResettingHost();
    ResettingHost(const ResettingHost &) = delete;
    ResettingHost &operator=(const ResettingHost &) = delete;

    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    int connections() const { return connections_; }

    // Why the tool on this system cannot tell the reset from an orderly end, or empty when it can.
    static QString resets_missing();

private:
    void serve();

    qintptr listener_ = -1; // a socket descriptor, or a Winsock SOCKET
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
};
