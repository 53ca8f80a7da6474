#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A TCP front on 127.0.0.1 for a server on another local port, through which a test makes
// the site go away for a while as a network does: connections refused (nothing listens),
// reset, accepted and never answered, or answered "503" or "429" with a Retry-After.
// Going away also cuts the connections open at that moment, so a body in flight ends
// part way. Serves from construction; every switch is safe from any thread.
class OutageProxy {
public:
    enum class Mode { Pass, Refuse, Reset, Silent, Busy, TooMany };

    explicit OutageProxy(int target_port);
    ~OutageProxy();
    OutageProxy(const OutageProxy &) = delete;
    OutageProxy &operator=(const OutageProxy &) = delete;

    int port() const { return port_; }
    QString base_url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    // Makes libcurl send plain-HTTP requests through this front (the http_proxy variable).
    void use_as_http_proxy() const;

    // retry_after: the header's value for Busy and TooMany, none when empty.
    void set_mode(Mode mode, const std::string &retry_after = std::string());
    Mode mode() const;
    // Connections accepted while the site was away (Reset, Silent, Busy, TooMany), and all.
    int turned_away() const { return turned_away_; }
    int connections() const { return connections_; }

private:
    void open_listener();
    void close_listener();
    void accept_loop();
    void serve(qintptr client, Mode mode);
    void forward(qintptr client);
    // Shuts down every connection being forwarded or held.
    void cut_all();

    const int target_port_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Mode mode_ = Mode::Pass;
    std::string retry_after_;
    qintptr listener_ = -1;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::set<qintptr> open_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> turned_away_{0};
    std::atomic<int> connections_{0};
    int generation_ = 0;
};
