#include "resettinghost.h"

#include <QtGlobal>

#include <string>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {
#ifdef Q_OS_WIN
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;
constexpr int no_signal = 0;
void close_socket(Socket socket)
{
    ::closesocket(socket);
}
#else
using Socket = int;
constexpr Socket no_socket = -1;
constexpr int no_signal = MSG_NOSIGNAL;
void close_socket(Socket socket)
{
    ::close(socket);
}
#endif
} // namespace

ResettingHost::ResettingHost()
{
#ifdef Q_OS_WIN
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const Socket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    listener_ = qintptr(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener == no_socket || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 8) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ResettingHost::~ResettingHost()
{
    stopping_ = true;
#ifdef Q_OS_WIN
    ::shutdown(Socket(listener_), SD_BOTH);
#else
    ::shutdown(Socket(listener_), SHUT_RDWR);
#endif
    close_socket(Socket(listener_));
    thread_.join();
#ifdef Q_OS_WIN
    ::WSACleanup();
#endif
}

void ResettingHost::serve()
{
    while (!stopping_) {
        const Socket connection = ::accept(Socket(listener_), nullptr, nullptr);
        if (connection == no_socket)
            return;
        ++connections_;
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: 1000000\r\n\r\n";
        const std::string part(20000, 'r');
        ::send(connection, head.data(), int(head.size()), no_signal);
        ::send(connection, part.data(), int(part.size()), no_signal);
        // Closing with a zero linger time sends RST instead of FIN.
        const linger reset{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&reset), sizeof reset);
        close_socket(connection);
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
