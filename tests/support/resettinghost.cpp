/*
 * Plays a server that breaks off in the middle of a body: one thread takes connections in turn,
 * reads the request's head, sends the start of a reply and resets. The listener is opened before
 * the thread starts, so the port is set once the object exists; the destructor raises the stop
 * flag, closes the listener and joins the thread.
 */
#include "resettinghost.h"

#include "plainsockets.h"

#include <string>

using namespace plain_sockets;

ResettingHost::ResettingHost()
{
    start_sockets();
    listener_ = qintptr(listen_on_loopback(&port_, 8));
    thread_ = std::thread([this] { serve(); });
}

ResettingHost::~ResettingHost()
{
    stopping_ = true;
    ::shutdown(Socket(listener_), shut_both);
    close_socket(Socket(listener_));
    thread_.join();
    end_sockets();
}

void ResettingHost::serve()
{
    while (!stopping_) {
        const Socket connection = ::accept(Socket(listener_), nullptr, nullptr);
        if (connection == no_socket)
            return;
        ++connections_;
        read_request_head(connection);
        // The head promises 1000000 bytes and 20000 follow, so the client still expects 980000
        // when the reset comes.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 1000000\r\n\r\n";
        const std::string part(20000, 'r');
        ::send(connection, head.data(), int(head.size()), no_signal);
        ::send(connection, part.data(), int(part.size()), no_signal);
        reset(connection);
    }
}

QString ResettingHost::resets_missing()
{
#ifdef Q_OS_WIN
    // Wine's sockets end a reset connection for curl as if the peer had closed it in order.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        return QStringLiteral("Wine reports a reset connection as one that ended in order");
#endif
    return QString();
}
