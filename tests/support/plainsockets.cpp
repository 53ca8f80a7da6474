/*
 * Lets the test servers use one set of calls for BSD sockets and Winsock. start_sockets() comes
 * before the other calls and is paired with one end_sockets(), since Winsock counts its startups.
 */
#include "plainsockets.h"

namespace plain_sockets {

void start_sockets()
{
#ifdef Q_OS_WIN
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
}

void end_sockets()
{
#ifdef Q_OS_WIN
    ::WSACleanup();
#endif
}

void close_socket(Socket socket)
{
#ifdef Q_OS_WIN
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

int poll_sockets(pollfd *fds, PollCount count, int ms)
{
#ifdef Q_OS_WIN
    return ::WSAPoll(fds, count, ms);
#else
    return ::poll(fds, count, ms);
#endif
}

void reset(Socket socket)
{
    // Lingering for zero seconds makes the close send a reset instead of an orderly end.
    const linger now{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&now), sizeof now);
    close_socket(socket);
}

void read_request_head(Socket socket)
{
    std::string request;
    char buffer[4096];
    // The head may arrive in pieces, so the search covers all text so far, up to the blank line
    // that ends it.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(socket, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        request.append(buffer, size_t(got));
    }
}

Socket listen_on_loopback(int *port, int backlog, bool reuse)
{
    const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (reuse) {
        const int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&yes), sizeof yes);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname() then reads back the real number. Any failure
    // ends the program through qFatal(), so callers need no check.
    address.sin_port = htons(quint16(*port));
    socklen_t length = sizeof address;
    if (listener == no_socket || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot listen on 127.0.0.1:%d", *port);
    *port = ntohs(address.sin_port);
    return listener;
}

} // namespace plain_sockets
