// What the unit tests' own servers need from the socket and process layer,
// one spelling for POSIX and Windows (the library's net.h, plus blocking
// sockets, accept and the environment).
#pragma once

#include "net.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace testnet {

using qrel::net::kNoSocket;
using qrel::net::Socket;

// A blocking TCP socket, not inherited by child processes.
inline Socket tcp_socket(int family) {
#ifdef _WIN32
    qrel::net::start();
    return WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
#else
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline Socket accept_one(Socket listener) {
#ifdef _WIN32
    return ::accept(listener, nullptr, nullptr);
#else
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
}

inline void close(Socket s) { qrel::net::close_socket(s); }

inline void shutdown_write(Socket s) {
#ifdef _WIN32
    ::shutdown(s, SD_SEND);
#else
    ::shutdown(s, SHUT_WR);
#endif
}

// Whether a child process would not inherit the socket.
inline bool close_on_exec(Socket s) {
#ifdef _WIN32
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags) && !(flags & HANDLE_FLAG_INHERIT);
#else
    return fcntl(s, F_GETFD) & FD_CLOEXEC;
#endif
}

// Closing then sends a reset instead of an orderly end.
inline void reset_on_close(Socket s) {
    linger lg{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof lg);
}

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, ""); // an empty value removes the variable
#else
    unsetenv(name);
#endif
}

// SIGPIPE left at its default, so that a send that raised it would end the
// test process; Windows has no such signal.
inline void default_sigpipe() {
#ifndef _WIN32
    signal(SIGPIPE, SIG_DFL);
#endif
}

inline void ignore_sigpipe() {
#ifndef _WIN32
    signal(SIGPIPE, SIG_IGN);
#endif
}

// A listening (or only bound) socket on a loopback address, port chosen by
// the kernel; for IPv4 another loopback address may be named (host order).
struct Listener {
    explicit Listener(int family = AF_INET, bool listening = true, unsigned long ipv4 = INADDR_LOOPBACK) {
        fd = tcp_socket(family);
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&ss);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(static_cast<uint32_t>(ipv4));
            len = sizeof *in;
        } else {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof *in6;
        }
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 && (!listening || ::listen(fd, 8) == 0);
        getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
        addr = ss;
        addr_len = len;
    }
    ~Listener() { close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Socket accept_one() { return testnet::accept_one(fd); }
    Socket fd;
    bool ok;
    int port;
    sockaddr_storage addr;
    socklen_t addr_len;
};

// A listener whose accept queue is full drops further SYNs, so a connect to
// it hangs: the stand-in for an address that never answers.
struct FullListener : Listener {
    FullListener() : Listener(AF_INET, false) {
        ::listen(fd, 0);
        for (Socket& c : fillers) {
            c = qrel::net::stream_socket(AF_INET);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), addr_len);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FullListener() {
        for (Socket c : fillers) close(c);
    }
    Socket fillers[3];
};

} // namespace testnet
