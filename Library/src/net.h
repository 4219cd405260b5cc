// The few socket calls the connection layer needs, one spelling for POSIX and
// Winsock. Everything else (getaddrinfo, connect, the sockaddr types) has the
// same name on both and is used directly.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif
#include <sys/types.h> // ssize_t, also on mingw

#include <cerrno>
#include <cstddef>
#include <string>

namespace qrel::net {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
using PollFd = WSAPOLLFD;
// A pending non-blocking connect reports "would block" on Winsock.
inline constexpr int kInProgress = WSAEWOULDBLOCK;
inline constexpr int kInterrupted = WSAEINTR;
inline constexpr int kAgain = WSAEWOULDBLOCK;
inline constexpr int kWouldBlock = WSAEWOULDBLOCK;
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
using PollFd = pollfd;
inline constexpr int kInProgress = EINPROGRESS;
inline constexpr int kInterrupted = EINTR;
inline constexpr int kAgain = EAGAIN;
inline constexpr int kWouldBlock = EWOULDBLOCK;
#endif

// Starts the socket library once per process (WSAStartup); false when it
// cannot. Always true on POSIX.
bool start();

// A TCP socket of `family`, non-blocking, not inherited by child processes
// and never on descriptors 0-2; kNoSocket on failure (last_error() says why).
Socket stream_socket(int family);
int close_socket(Socket s);
int poll(PollFd* fds, unsigned long n, int timeout_ms);

// The error code of the last failed socket call of this thread, and its text.
int last_error();
std::string error_text(int code);

// send that never raises SIGPIPE; recv. -1 on error (last_error()).
ssize_t send(Socket s, const void* data, size_t n);
ssize_t recv(Socket s, void* data, size_t n);

// An int socket option; false on failure.
bool set_int_option(Socket s, int level, int name, int value);
bool get_int_option(Socket s, int level, int name, int* value);

} // namespace qrel::net
