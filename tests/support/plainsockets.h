#pragma once

// The few BSD-socket calls the raw local servers of the tests make, alike on Winsock and
// POSIX: a socket type, closing, polling, a connection ended with a reset, the loopback
// listener and the library's start and end (Winsock counts them; elsewhere they do nothing).

#include <QtGlobal>

#include <string>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace plain_sockets {
#ifdef Q_OS_WIN
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;
constexpr int no_signal = 0;
constexpr int shut_both = SD_BOTH;
using PollCount = unsigned long;
#else
using Socket = int;
constexpr Socket no_socket = -1;
constexpr int no_signal = MSG_NOSIGNAL;
constexpr int shut_both = SHUT_RDWR;
using PollCount = nfds_t;
#endif

void start_sockets();
void end_sockets();
void close_socket(Socket socket);
int poll_sockets(pollfd *fds, PollCount count, int ms);
// Closes with a zero linger time, so the peer gets RST instead of FIN.
void reset(Socket socket);
// Reads up to the end of a request's head (or the connection's end), dropping what it read.
void read_request_head(Socket socket);
// A socket listening on 127.0.0.1 at port (0: any free one); port is set to the one it got.
// reuse: the port may be taken again at once after an earlier listener on it closed.
Socket listen_on_loopback(int *port, int backlog, bool reuse = false);
} // namespace plain_sockets
