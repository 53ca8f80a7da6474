#include "httpengine.h"

#include "curleasy.h"
#include "httptransfer.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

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
    idle_.clear();
    curl_multi_cleanup(multi_); // closes the sockets through socket_callback
}

std::unique_ptr<HttpTransfer> HttpEngine::start(const HttpRequest &request)
{
    std::unique_ptr<HttpTransfer> transfer(new HttpTransfer(this, request));
    if (!transfer->prepare(take_easy()))
        return transfer;
    const CURLMcode code = curl_multi_add_handle(multi_, transfer->curl_->handle());
    if (code != CURLM_OK) {
        give_back(std::move(transfer->curl_));
        transfer->end_at_once(FetchResult::Failed, QString::fromUtf8(curl_multi_strerror(code)));
        return transfer;
    }
    active_.insert(transfer.get());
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
    for (HttpTransfer *transfer : QSet<HttpTransfer *>(active_)) {
        if (active_.contains(transfer)) // an earlier abort's receivers may have ended it
            transfer->abort();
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
