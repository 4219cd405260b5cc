#include "net.h"

#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qrel::net {

#ifdef _WIN32

bool start() {
    // Never undone with WSACleanup: sockets may live until the process ends.
    static const bool ok = [] {
        // Runs once even when several threads arrive together; a failed start is remembered too,
        // not retried.
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

Socket stream_socket(int family) {
    if (!start()) return kNoSocket;
    Socket s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == kNoSocket) return s;
    u_long on = 1;
    if (ioctlsocket(s, FIONBIO, &on) != 0) {
        // Saved across closesocket, which may set a code of its own and hide why ioctlsocket
        // failed.
        int e = WSAGetLastError();
        closesocket(s);
        WSASetLastError(e);
        return kNoSocket;
    }
    return s;
}

int close_socket(Socket s) { return closesocket(s); }

int poll(PollFd* fds, unsigned long n, int timeout_ms) { return WSAPoll(fds, n, timeout_ms); }

int last_error() { return WSAGetLastError(); }

std::string error_text(int code) {
    char buf[256];
    DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(code), 0, buf, sizeof buf, nullptr);
    while (len > 0 &&
           (buf[len - 1] == '\n' || buf[len - 1] == '\r' || buf[len - 1] == ' ' || buf[len - 1] == '.'))
        --len;
    if (len == 0) return "socket error " + std::to_string(code);
    return std::string(buf, len);
}

// Winsock counts in int; a longer buffer goes out in int-sized pieces, which
// callers that loop on short writes take as they are.
ssize_t send(Socket s, const void* data, size_t n) {
    // The cap comes before the cast: 0x80000000 bytes would not fit an int, so 0x7fffffff are
    // offered.
    int len = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
    return ::send(s, static_cast<const char*>(data), len, 0);
}

ssize_t recv(Socket s, void* data, size_t n) {
    int len = n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
    return ::recv(s, static_cast<char*>(data), len, 0);
}

bool set_int_option(Socket s, int level, int name, int value) {
    return setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool get_int_option(Socket s, int level, int name, int* value) {
    int len = sizeof *value;
    return getsockopt(s, level, name, reinterpret_cast<char*>(value), &len) == 0;
}

#else

bool start() { return true; }

// Kept off descriptors 0-2: in a process started with a standard stream
// closed, the program's own writes to that stream would reach the peer.
Socket stream_socket(int family) {
    Socket s = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0 || s > 2) return s;
    // Takes the lowest free descriptor from 3 up. The duplicate shares the open socket, so it
    // stays non-blocking, while close-on-exec belongs to the descriptor and is asked for again. On
    // failure moved is -1, which equals kNoSocket.
    Socket moved = ::fcntl(s, F_DUPFD_CLOEXEC, 3);
    // close may overwrite errno, and the caller needs the reason fcntl failed.
    int e = errno;
    ::close(s);
    errno = e;
    return moved;
}

int close_socket(Socket s) { return ::close(s); }

int poll(PollFd* fds, unsigned long n, int timeout_ms) {
    return ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
}

int last_error() { return errno; }

// Copied into a string at once, as a later strerror call may reuse its buffer.
std::string error_text(int code) { return std::strerror(code); }

// With the peer gone this gives -1 and EPIPE instead of a signal that would by default end the
// process.
ssize_t send(Socket s, const void* data, size_t n) { return ::send(s, data, n, MSG_NOSIGNAL); }

ssize_t recv(Socket s, void* data, size_t n) { return ::recv(s, data, n, 0); }

bool set_int_option(Socket s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof value) == 0;
}

bool get_int_option(Socket s, int level, int name, int* value) {
    socklen_t len = sizeof *value;
    return getsockopt(s, level, name, value, &len) == 0;
}

#endif

} // namespace qrel::net
