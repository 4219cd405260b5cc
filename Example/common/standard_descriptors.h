// The standard descriptors made safe at start, for all three programs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>

#include <cstdio>

// Sockets are handles on Windows, never C runtime descriptors, so none can
// take 0-2. What the C runtime does need: standard output and error in binary
// mode, so that a line ends in LF as on POSIX, not CRLF.
inline bool open_standard_descriptors() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
}
#else

// Descriptors 0-2 closed at start would be taken by the next files the
// process opens, the server's socket among them, and what is written to
// standard output would reach the server. /dev/null holds them instead.
// False when that cannot be done.
inline bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Every lower descriptor is open by now, so this one is the lowest free.
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            if (got >= 0) close(got);
            return false;
        }
    }
    return true;
}
#endif
