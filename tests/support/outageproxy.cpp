/*
 * Relays TCP connections to a local port, or turns them away as the current mode says. An acceptor
 * thread starts one worker per connection, which keeps the mode it was accepted under. The mutex
 * guards the mode, the listener and the set of open sockets. A mode change raises generation_ and
 * signals, which frees silent connections; any mode but Pass also cuts the open ones.
 */
#include "outageproxy.h"

#include "plainsockets.h"

using namespace plain_sockets;

namespace {
// send() may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the
// other 6. False means the connection is of no more use.
bool send_all(Socket socket, const char *data, size_t size)
{
    while (size > 0) {
        const auto sent = ::send(socket, data, int(size), no_signal);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}
} // namespace

OutageProxy::OutageProxy(int target_port) : target_port_(target_port)
{
    start_sockets();
    open_listener();
    acceptor_ = std::thread([this] { accept_loop(); });
}

OutageProxy::~OutageProxy()
{
    // Set before the mutex is taken and the signal sent, so no waiter can read the old value and
    // then miss the wake-up.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        close_listener();
        ++generation_;
    }
    changed_.notify_all();
    cut_all();
    // Joined before the workers, because this thread is the one that adds to workers_.
    acceptor_.join();
    for (std::thread &worker : workers_)
        worker.join();
    end_sockets();
}

void OutageProxy::use_as_http_proxy() const
{
    // The no_proxy lists go because they could exempt the test's local server from the proxy.
    qunsetenv("HTTP_PROXY");
    qunsetenv("NO_PROXY");
    qunsetenv("no_proxy");
    qputenv("http_proxy", base_url().toUtf8());
}

void OutageProxy::open_listener()
{
    // port_ is 0 the first time, so the system picks one and it is stored here. Opening again
    // after Refuse binds that same port, so base_url() stays valid.
    listener_ = qintptr(listen_on_loopback(&port_, 64, true));
}

void OutageProxy::close_listener()
{
    if (listener_ == qintptr(no_socket))
        return;
    ::shutdown(Socket(listener_), shut_both);
    close_socket(Socket(listener_));
    listener_ = qintptr(no_socket);
}

void OutageProxy::set_mode(Mode mode, const std::string &retry_after)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting the same mode again does nothing, so it cuts no connections.
        if (mode == mode_ && retry_after == retry_after_)
            return;
        const bool away = mode != Mode::Pass;
        if (mode == Mode::Refuse)
            close_listener();
        else if (listener_ == qintptr(no_socket))
            open_listener();
        mode_ = mode;
        retry_after_ = retry_after;
        // A counter rather than the mode, so a silent connection notices a quick change to Pass
        // and back to Silent.
        ++generation_;
        if (!away) {
            changed_.notify_all();
            return;
        }
    }
    changed_.notify_all();
    // Called after the block, because cut_all() takes the same mutex.
    cut_all();
}

OutageProxy::Mode OutageProxy::mode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

void OutageProxy::accept_loop()
{
    while (!stopping_) {
        Socket listener;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || listener_ != qintptr(no_socket); });
            if (stopping_)
                return;
            listener = Socket(listener_);
        }
        pollfd ready{listener, POLLIN, 0};
        // Polled without the mutex so set_mode() is not held up, and for 50 ms at most so that
        // stopping_ is seen soon.
        if (poll_sockets(&ready, 1, 50) <= 0)
            continue;
        std::unique_lock<std::mutex> lock(mutex_);
        if (Socket(listener_) != listener)
            continue; // closed meanwhile: nothing listens now
        const Socket client = ::accept(listener, nullptr, nullptr);
        if (client == no_socket)
            continue;
        ++connections_;
        // Read under the same lock that adds the socket to open_: a mode change comes either
        // before both, and the worker gets the new mode, or after both, and cut_all() finds the
        // socket.
        const Mode mode = mode_;
        open_.insert(qintptr(client));
        workers_.emplace_back([this, client, mode] { serve(qintptr(client), mode); });
    }
}

void OutageProxy::serve(qintptr client, Mode mode)
{
    const Socket socket = Socket(client);
    switch (mode) {
    case Mode::Pass:
    case Mode::Refuse:
        forward(client);
        break;
    case Mode::Reset:
        ++turned_away_;
        read_request_head(socket);
        break;
    case Mode::Silent: {
        ++turned_away_;
        std::unique_lock<std::mutex> lock(mutex_);
        const int generation = generation_;
        changed_.wait(lock, [&] { return stopping_ || generation_ != generation; });
        break;
    }
    case Mode::Busy:
    case Mode::TooMany: {
        ++turned_away_;
        read_request_head(socket);
        std::string retry_after;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            retry_after = retry_after_;
        }
        std::string reply = mode == Mode::Busy ? "HTTP/1.1 503 Service Unavailable\r\n" : "HTTP/1.1 429 Too Many Requests\r\n";
        if (!retry_after.empty())
            reply += "Retry-After: " + retry_after + "\r\n";
        reply += "Content-Type: text/html\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbusy";
        send_all(socket, reply.data(), reply.size());
        break;
    }
    }
    // The socket leaves open_ and is closed under one lock, so cut_all() cannot reach a descriptor
    // number the system has given to something else.
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(client);
    if (mode == Mode::Reset)
        reset(socket);
    else
        close_socket(socket);
}

void OutageProxy::forward(qintptr client)
{
    const Socket from_client = Socket(client);
    const Socket to_server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(target_port_));
    if (to_server == no_socket || ::connect(to_server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (to_server != no_socket)
            close_socket(to_server);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Listed so that cut_all() ends the server's side as well.
        open_.insert(qintptr(to_server));
    }
    char buffer[16384];
    bool open = true;
    while (open && !stopping_) {
        pollfd ends[2] = {{from_client, POLLIN, 0}, {to_server, POLLIN, 0}};
        if (poll_sockets(ends, 2, 100) < 0)
            break;
        for (int i = 0; i < 2 && open; ++i) {
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            // Bytes from end 0, the client, go to end 1, the server, and the other way round. A
            // hang-up or error also leads here, where recv() returns 0 or less and ends the relay
            // in both directions.
            const auto got = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
            open = got > 0 && send_all(ends[1 - i].fd, buffer, size_t(got));
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(qintptr(to_server));
    close_socket(to_server);
}

void OutageProxy::cut_all()
{
    // Shut down with a reset, not closed: the worker that owns a socket closes it once its
    // poll or read returns, and takes it out of open_ under the lock first.
    std::lock_guard<std::mutex> lock(mutex_);
    for (qintptr socket : open_) {
        const linger now{1, 0};
        ::setsockopt(Socket(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&now), sizeof now);
        ::shutdown(Socket(socket), shut_both);
    }
}
