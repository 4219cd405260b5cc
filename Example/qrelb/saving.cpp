#include "saving.h"

#include "page.h"

#include "../common/write_all.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#define open _open
#define close _close
#define unlink _unlink
static const int SAVE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_BINARY;
static const int SAVE_MODE = 0600;
#else
#include <unistd.h>
static const int SAVE_FLAGS = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
static const int SAVE_MODE = 0666; // less the umask, as other programs make files
#endif

std::string save_page(const char* file) {
    const byte_buffer& bytes = page_now().databuf;
    // O_EXCL: whatever is at that name, a file or a link, stays as it is.
    int fd = open(file, SAVE_FLAGS, SAVE_MODE);
    if (fd < 0) {
        if (errno == EEXIST) return std::string(file) + " exists: not overwritten";
        return std::string("Not saved: ") + file + ": " + strerror(errno);
    }
    if (!write_everything(fd, bytes.data(), bytes.size())) {
        std::string why = errno ? strerror(errno) : "nothing written";
        close(fd);
        unlink(file); // a part of the page is not the page
        return std::string("Not saved: ") + file + ": " + why;
    }
    if (close(fd) != 0) {
        std::string why = strerror(errno);
        unlink(file);
        return std::string("Not saved: ") + file + ": " + why;
    }
    return "Saved " + std::to_string(bytes.size()) + " bytes to " + file;
}
