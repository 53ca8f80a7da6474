#pragma once

#include "fetchresult.h"
#include "fetchsettings.h"
#include "httprequest.h"
#include "systemproxy.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <curl/curl.h>

#include <memory>
#include <vector>

class CurlEasy;
class HttpTransfer;

// Every HTTP transfer of the program: one libcurl multi handle driven by the Qt event
// loop of the thread that owns the engine (socket notifiers and one timer), so transfers
// run side by side while the loop keeps serving the window. Connections are kept alive
// and shared by all transfers, at most FetchSettings::max_host_connections per host.
class HttpEngine : public QObject {
    Q_OBJECT

public:
    explicit HttpEngine(const FetchSettings &settings = {}, QObject *parent = nullptr);
    ~HttpEngine() override;

    const FetchSettings &settings() const { return settings_; }

    // Starts a transfer; it runs while the event loop runs. The caller owns the result.
    std::unique_ptr<HttpTransfer> start(const HttpRequest &request);

    // Runs one transfer to its end in a local event loop, so the caller waits for it as
    // for a blocking call while the loop serves other events (filtered by flags). The
    // memory target's body goes to body.
    FetchResult run(const HttpRequest &request, QByteArray *body = nullptr,
                    QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    // Returns when the transfer has finished, running a local event loop meanwhile.
    static void wait_for(HttpTransfer &transfer, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);

    // Aborts every transfer in flight or waiting for its next try (each ends Cancelled).
    void abort_all();
    int transfers_in_flight() const { return int(active_.size()); }
    // Requests sent so far: every first try, retry and probe.
    qint64 tries_sent() const { return tries_sent_; }

    // Whether the network is taken as gone: retries wait for it, and a probe goes out
    // every probe_interval_ms; and how long until the next probe.
    bool waiting_for_network() const { return waiting_for_network_; }
    qint64 next_probe_in_ms() const;
    // The system has just woken from sleep: connections made before may be dead, and the
    // network may be back. Every transfer waiting for its next try goes now, and those in
    // flight that retry start again at once instead of waiting for the stall rule.
    void retry_now();

    // Caps the engine's receiving at bytes_per_second over all its transfers (0: no cap).
    // Each transfer in flight gets an equal share, handed out anew whenever one starts or
    // ends, so the sum stays at the cap while the transfers come and go.
    void set_receive_limit(qint64 bytes_per_second);
    qint64 receive_limit() const { return receive_limit_; }

Q_SIGNALS:
    // Body bytes that arrived since the last emission, over all transfers.
    void received(qint64 bytes);
    // A transfer met a transient fault (cause, without the address) and tries again, for
    // the retry-th time, in delay_ms.
    void retry_scheduled(const QString &url, int retry, qint64 delay_ms, const QString &cause);
    // The network was taken as gone, or nobody waits for it any more: it answered again
    // (network_answered() comes first then), or the waiting transfers were aborted.
    void network_wait_changed(bool waiting);
    void network_answered();

private:
    friend class HttpTransfer;
    struct SocketWatch;

    static int socket_callback(CURL *easy, curl_socket_t socket, int what, void *engine, void *watch);
    static int timer_callback(CURLM *multi, long timeout_ms, void *engine);
    void watch_socket(curl_socket_t socket, int what, SocketWatch *watch);
    void socket_ready(curl_socket_t socket, int direction);
    void timer_expired();
    // After libcurl has run: report progress, then settle the transfers that ended.
    void after_action();

    // One call into libcurl reads from a socket for as long as the peer keeps it full, so
    // on a fast link it would hold the thread for hundreds of milliseconds. Once a step
    // has taken its share, each transfer that gets more body is paused and resumed on
    // the next turn of the event loop.
    void begin_step();
    bool step_spent() const;
    void hold(HttpTransfer *transfer);
    void resume_held();

    std::unique_ptr<CurlEasy> take_easy();
    void give_back(std::unique_ptr<CurlEasy> curl);
    // Takes a running transfer out of the multi handle and returns its easy handle to the pool.
    void detach(HttpTransfer *transfer);
    // Divides the receive limit among the transfers in flight.
    void share_receive_limit();

    // Retrying (HttpRequest::retry_transient): whether the transfer that just ended waits
    // for another try instead of finishing.
    bool schedule_retry(HttpTransfer *transfer);
    void retry_due(HttpTransfer *transfer);
    // Puts a waiting transfer back into the multi handle.
    bool restart(HttpTransfer *transfer);
    // Holds a transfer until the network answers again.
    void park(HttpTransfer *transfer);
    void unpark(HttpTransfer *transfer);
    void send_probe();
    // Learns from a finished try whether the network answers.
    void note_network(const FetchResult &result);
    bool network_down() const;
    void network_back();
    // The transfer ends while waiting: it waits no more.
    void forget_waiting(HttpTransfer *transfer);

    FetchSettings settings_;
    SystemProxy proxy_ = SystemProxy::read(); // read once per engine
    CURLM *multi_ = nullptr;
    QTimer timer_;
    QSet<HttpTransfer *> active_;
    QElapsedTimer step_clock_;
    QSet<HttpTransfer *> held_;
    QTimer resume_timer_;
    std::vector<std::unique_ptr<CurlEasy>> idle_;

    QSet<HttpTransfer *> waiting_;  // between two tries, on a timer of their own or parked
    QList<HttpTransfer *> parked_;  // waiting for the network, oldest first
    HttpTransfer *probe_ = nullptr; // the parked transfer sent to see whether the network is back
    QElapsedTimer failing_since_;   // the first fault that reached no server since the last reply
    bool waiting_for_network_ = false;
    QTimer probe_timer_;
    qint64 tries_sent_ = 0;
    qint64 receive_limit_ = 0;
};
