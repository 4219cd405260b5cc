// The one write loop of the programs: every byte to a descriptor, however
// many writes it takes. Safe in a signal handler.
#pragma once

#ifndef _WIN32
#include <poll.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstddef>

// False when a write fails (errno says why; 0 for a write that took nothing).
inline bool write_everything(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
#ifndef _WIN32 // (the C runtime's descriptors are never non-blocking)
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor inherited in non-blocking mode: wait until it takes more.
            pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
        }
#endif
        if (w <= 0) {
            if (w == 0) errno = 0;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}
