#include "httpengine.h"

#include "curleasy.h"
#include "httptransfer.h"
#include "retrypolicy.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <stdexcept>

// The notifiers of one socket libcurl asked us to watch.
struct HttpEngine::SocketWatch {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

namespace {
// How long one call into libcurl may deliver body bytes before the transfers pause
// until the next turn of the event loop.
constexpr qint64 step_budget_ns = 4 * 1000 * 1000;

// A notifier may be the sender of the signal being handled: switch it off now, delete it later.
void retire(QSocketNotifier *notifier)
{
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
}
} // namespace

HttpEngine::HttpEngine(const FetchSettings &settings, QObject *parent) : QObject(parent), settings_(settings)
{
    CurlEasy::init_library(); // before the first multi handle
    multi_ = curl_multi_init();
    if (!multi_)
        throw std::runtime_error("curl_multi_init failed");
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &HttpEngine::socket_callback);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &HttpEngine::timer_callback);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, FetchSettings::max_host_connections);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &HttpEngine::timer_expired);
    resume_timer_.setSingleShot(true);
    resume_timer_.setInterval(0);
    connect(&resume_timer_, &QTimer::timeout, this, &HttpEngine::resume_held);
    probe_timer_.setSingleShot(true);
    connect(&probe_timer_, &QTimer::timeout, this, &HttpEngine::send_probe);
}

HttpEngine::~HttpEngine()
{
    // Transfers outlive the engine only as finished ones.
    for (HttpTransfer *transfer : QSet<HttpTransfer *>(active_)) {
        detach(transfer);
        transfer->engine_ = nullptr;
        transfer->drop_part_file();
        transfer->finished_ = true;
        transfer->result_.status = FetchResult::Cancelled;
        transfer->result_.reason = QStringLiteral("cancelled");
        transfer->result_.error = QStringLiteral("cancelled: %1").arg(transfer->request_.url);
    }
    for (HttpTransfer *transfer : QSet<HttpTransfer *>(waiting_)) {
        transfer->retry_timer_.stop();
        transfer->engine_ = nullptr;
        transfer->finished_ = true;
        transfer->result_.status = FetchResult::Cancelled;
        transfer->result_.reason = QStringLiteral("cancelled");
        transfer->result_.error = QStringLiteral("cancelled: %1").arg(transfer->request_.url);
    }
    idle_.clear();
    curl_multi_cleanup(multi_); // closes the sockets through socket_callback
}

std::unique_ptr<HttpTransfer> HttpEngine::start(const HttpRequest &request)
{
    std::unique_ptr<HttpTransfer> transfer(new HttpTransfer(this, request));
    connect(&transfer->retry_timer_, &QTimer::timeout, this, [this, t = transfer.get()] { retry_due(t); });
    if (request.retry_transient && waiting_for_network_ && settings_.retry_budget_ms > 0) {
        // No storm of new requests into a network that is gone: this one waits with the rest.
        transfer->retry_clock_.start();
        waiting_.insert(transfer.get());
        park(transfer.get());
        return transfer;
    }
    if (!transfer->prepare(take_easy()))
        return transfer;
    const CURLMcode code = curl_multi_add_handle(multi_, transfer->curl_->handle());
    if (code != CURLM_OK) {
        give_back(std::move(transfer->curl_));
        transfer->end_at_once(FetchResult::Failed, QString::fromUtf8(curl_multi_strerror(code)));
        return transfer;
    }
    active_.insert(transfer.get());
    ++tries_sent_;
    share_receive_limit();
    return transfer;
}

FetchResult HttpEngine::run(const HttpRequest &request, QByteArray *body, QEventLoop::ProcessEventsFlags flags)
{
    std::unique_ptr<HttpTransfer> transfer = start(request);
    wait_for(*transfer, flags);
    if (body)
        *body = transfer->take_body();
    return transfer->result();
}

void HttpEngine::wait_for(HttpTransfer &transfer, QEventLoop::ProcessEventsFlags flags)
{
    if (transfer.is_finished())
        return;
    QEventLoop loop;
    connect(&transfer, &HttpTransfer::finished, &loop, &QEventLoop::quit);
    // Quitting the application ends every running loop once; the transfer still has to
    // end, by itself or aborted.
    while (!transfer.is_finished())
        loop.exec(flags);
}

void HttpEngine::abort_all()
{
    for (HttpTransfer *transfer : QSet<HttpTransfer *>(active_) + waiting_) {
        // An earlier abort's receivers may have ended it.
        if (active_.contains(transfer) || waiting_.contains(transfer))
            transfer->abort();
    }
}

qint64 HttpEngine::next_probe_in_ms() const
{
    return probe_timer_.isActive() ? probe_timer_.remainingTime() : 0;
}

void HttpEngine::retry_now()
{
    failing_since_.invalidate();
    probe_ = nullptr;
    if (waiting_for_network_) {
        waiting_for_network_ = false;
        probe_timer_.stop();
        emit network_wait_changed(false);
    }
    for (HttpTransfer *transfer : QSet<HttpTransfer *>(active_)) {
        if (!transfer->request_.retry_transient || !active_.contains(transfer))
            continue;
        detach(transfer);
        transfer->reset_for_retry();
        if (!transfer->retry_clock_.isValid())
            transfer->retry_clock_.start();
        waiting_.insert(transfer);
        restart(transfer);
    }
    for (HttpTransfer *transfer : QSet<HttpTransfer *>(waiting_)) {
        if (waiting_.contains(transfer))
            restart(transfer);
    }
}

bool HttpEngine::schedule_retry(HttpTransfer *transfer)
{
    // Whatever became of it, a probe that ended is no longer out: the next one may go.
    if (probe_ == transfer)
        probe_ = nullptr;
    FetchResult &result = transfer->result_;
    if (!transfer->request_.retry_transient || !result.transient || result.status == FetchResult::TimedOut)
        return false;
    if (!transfer->retry_clock_.isValid())
        transfer->retry_clock_.start();
    const qint64 used = transfer->retry_clock_.elapsed() - transfer->parked_ms_;
    result.retried_ms = used;
    if (used >= settings_.retry_budget_ms) {
        transfer->give_up_retrying();
        return false;
    }
    transfer->finished_ = false;
    waiting_.insert(transfer);
    ++result.retries;
    if (network_down()) {
        park(transfer);
        return true;
    }
    // A server's Retry-After is honoured up to its cap, but never makes a retry come sooner
    // than the backoff would (a date gone by is no reason to hurry).
    const qint64 backoff = RetryPolicy::backoff_ms(result.retries, settings_, RetryPolicy::random_jitter());
    const qint64 asked = transfer->retry_after_ms_;
    qint64 delay = asked >= 0 ? std::max(backoff, std::min<qint64>(asked, settings_.retry_after_cap_ms)) : backoff;
    delay = std::max<qint64>(0, std::min<qint64>(delay, settings_.retry_budget_ms - used));
    transfer->retry_timer_.start(int(std::min<qint64>(delay, INT_MAX)));
    emit retry_scheduled(transfer->request_.url, result.retries, delay, result.reason);
    return true;
}

void HttpEngine::retry_due(HttpTransfer *transfer)
{
    if (!waiting_.contains(transfer))
        return;
    if (network_down() && probe_) {
        park(transfer);
        return;
    }
    // With the network taken as gone and no probe out, this try is the probe.
    if (network_down())
        probe_ = transfer;
    restart(transfer);
}

bool HttpEngine::restart(HttpTransfer *transfer)
{
    transfer->retry_timer_.stop();
    unpark(transfer);
    waiting_.remove(transfer);
    transfer->reset_for_retry();
    if (!transfer->prepare(take_easy()))
        return false;
    const CURLMcode code = curl_multi_add_handle(multi_, transfer->curl_->handle());
    if (code != CURLM_OK) {
        give_back(std::move(transfer->curl_));
        transfer->end_at_once(FetchResult::Failed, QString::fromUtf8(curl_multi_strerror(code)));
        return false;
    }
    active_.insert(transfer);
    ++tries_sent_;
    share_receive_limit();
    return true;
}

void HttpEngine::park(HttpTransfer *transfer)
{
    transfer->retry_timer_.stop();
    if (!parked_.contains(transfer)) {
        parked_.append(transfer);
        transfer->parked_clock_.start();
    }
    if (!waiting_for_network_) {
        waiting_for_network_ = true;
        // What waits for a retry of its own now waits for the network with the rest.
        for (HttpTransfer *other : qAsConst(waiting_)) {
            if (other->retry_timer_.isActive()) {
                other->retry_timer_.stop();
                parked_.append(other);
                other->parked_clock_.start();
            }
        }
        emit network_wait_changed(true);
    }
    if (!probe_ && !probe_timer_.isActive())
        probe_timer_.start(int(settings_.probe_interval_ms));
}

void HttpEngine::unpark(HttpTransfer *transfer)
{
    if (parked_.removeAll(transfer) > 0)
        transfer->parked_ms_ += transfer->parked_clock_.elapsed();
}

void HttpEngine::send_probe()
{
    if (probe_ || parked_.isEmpty())
        return;
    probe_ = parked_.first();
    restart(probe_);
}

void HttpEngine::note_network(const FetchResult &result)
{
    if (result.http_status > 0) {
        failing_since_.invalidate();
        if (waiting_for_network_)
            network_back();
    } else if (result.connection_level && !failing_since_.isValid()) {
        failing_since_.start();
    }
}

bool HttpEngine::network_down() const
{
    return failing_since_.isValid() && failing_since_.elapsed() >= settings_.offline_after_ms;
}

void HttpEngine::network_back()
{
    waiting_for_network_ = false;
    probe_timer_.stop();
    probe_ = nullptr;
    const QList<HttpTransfer *> parked = parked_;
    for (HttpTransfer *transfer : parked) {
        if (parked_.contains(transfer))
            restart(transfer);
    }
    emit network_answered();
    emit network_wait_changed(false);
}

void HttpEngine::forget_waiting(HttpTransfer *transfer)
{
    transfer->retry_timer_.stop();
    unpark(transfer);
    waiting_.remove(transfer);
    if (probe_ == transfer)
        probe_ = nullptr;
    if (waiting_for_network_ && parked_.isEmpty() && waiting_.isEmpty()) {
        // Nobody waits any more (the walk was stopped): the next request finds out anew.
        failing_since_.invalidate();
        waiting_for_network_ = false;
        probe_timer_.stop();
        emit network_wait_changed(false);
    }
}

std::unique_ptr<CurlEasy> HttpEngine::take_easy()
{
    if (idle_.empty())
        return std::make_unique<CurlEasy>();
    std::unique_ptr<CurlEasy> curl = std::move(idle_.back());
    idle_.pop_back();
    return curl;
}

void HttpEngine::give_back(std::unique_ptr<CurlEasy> curl)
{
    if (curl)
        idle_.push_back(std::move(curl));
}

void HttpEngine::detach(HttpTransfer *transfer)
{
    if (!active_.remove(transfer))
        return;
    held_.remove(transfer);
    curl_multi_remove_handle(multi_, transfer->curl_->handle());
    give_back(std::move(transfer->curl_));
    transfer->receive_limit_ = 0;
    share_receive_limit();
}

void HttpEngine::set_receive_limit(qint64 bytes_per_second)
{
    receive_limit_ = std::max<qint64>(0, bytes_per_second);
    share_receive_limit();
}

void HttpEngine::share_receive_limit()
{
    // libcurl reads a handle's limit afresh on every pass, so a new share holds at once.
    // It measures the rate since a mark it moves only while it holds the transfer back:
    // a share made smaller may first pause the transfer until the bytes since that mark
    // fit the new rate, which keeps the sum at the cap.
    const qint64 count = active_.size();
    qint64 index = 0;
    for (HttpTransfer *transfer : qAsConst(active_)) {
        qint64 share = 0;
        if (receive_limit_ > 0) {
            // The remainder goes to the first ones, so the shares add up to the cap; and a
            // share is never 0, which would mean no limit at all.
            share = std::max<qint64>(1, receive_limit_ / count + (index < receive_limit_ % count ? 1 : 0));
        }
        ++index;
        transfer->set_receive_limit(share);
    }
}

int HttpEngine::socket_callback(CURL *, curl_socket_t socket, int what, void *engine, void *watch)
{
    static_cast<HttpEngine *>(engine)->watch_socket(socket, what, static_cast<SocketWatch *>(watch));
    return 0;
}

int HttpEngine::timer_callback(CURLM *, long timeout_ms, void *engine)
{
    // libcurl must not be called back from here: the timer only arms a later call.
    QTimer &timer = static_cast<HttpEngine *>(engine)->timer_;
    if (timeout_ms < 0)
        timer.stop();
    else
        timer.start(int(qMin(timeout_ms, long(INT_MAX))));
    return 0;
}

void HttpEngine::watch_socket(curl_socket_t socket, int what, SocketWatch *watch)
{
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            retire(watch->read);
            retire(watch->write);
            delete watch;
        }
        curl_multi_assign(multi_, socket, nullptr);
        return;
    }
    if (!watch) {
        watch = new SocketWatch;
        curl_multi_assign(multi_, socket, watch);
    }
    const bool wants_read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wants_write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    auto arm = [this, socket](QSocketNotifier *&notifier, bool wanted, QSocketNotifier::Type type, int direction) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = new QSocketNotifier(qintptr(socket), type, this);
            connect(notifier, &QSocketNotifier::activated, this,
                    [this, socket, direction] { socket_ready(socket, direction); });
        }
        notifier->setEnabled(true);
    };
    arm(watch->read, wants_read, QSocketNotifier::Read, CURL_CSELECT_IN);
    arm(watch->write, wants_write, QSocketNotifier::Write, CURL_CSELECT_OUT);
}

void HttpEngine::socket_ready(curl_socket_t socket, int direction)
{
    int running = 0;
    begin_step();
    curl_multi_socket_action(multi_, socket, direction, &running);
    after_action();
}

void HttpEngine::timer_expired()
{
    int running = 0;
    begin_step();
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    after_action();
}

void HttpEngine::after_action()
{
    qint64 arrived = 0;
    QList<QPointer<HttpTransfer>> moved;
    for (HttpTransfer *transfer : qAsConst(active_)) {
        if (transfer->received_ != transfer->reported_) {
            arrived += transfer->received_ - transfer->reported_;
            transfer->reported_ = transfer->received_;
            moved.append(transfer);
        }
    }

    QList<QPointer<HttpTransfer>> ended;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        HttpTransfer *transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        const CURLcode code = message->data.result;
        if (!transfer || !active_.contains(transfer))
            continue;
        transfer->complete(code);
        detach(transfer);
        note_network(transfer->result_);
        if (schedule_retry(transfer))
            continue;
        ended.append(transfer);
    }

    if (arrived > 0)
        emit received(arrived);
    for (const QPointer<HttpTransfer> &transfer : moved) {
        if (transfer)
            emit transfer->progress(transfer->received_);
    }
    for (const QPointer<HttpTransfer> &transfer : ended) {
        if (transfer)
            emit transfer->finished();
    }
}

void HttpEngine::begin_step()
{
    step_clock_.start();
}

bool HttpEngine::step_spent() const
{
    return step_clock_.isValid() && step_clock_.nsecsElapsed() >= step_budget_ns;
}

void HttpEngine::hold(HttpTransfer *transfer)
{
    held_.insert(transfer);
    if (!resume_timer_.isActive())
        resume_timer_.start();
}

void HttpEngine::resume_held()
{
    begin_step();
    // A resumed transfer gets its held bytes at once, and may be held again for the next turn.
    const QSet<HttpTransfer *> held = held_;
    held_.clear();
    for (HttpTransfer *transfer : held) {
        if (active_.contains(transfer))
            curl_easy_pause(transfer->curl_->handle(), CURLPAUSE_CONT);
    }
    after_action();
}
