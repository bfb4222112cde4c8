#include "quenlor/shell/fd.h"

#include <unistd.h>

#include <cerrno>

namespace quenlor {

bool Fd::close() noexcept {
    // Linux frees the descriptor even when close fails: never close it twice.
    int fd = release();
    return fd < 0 || ::close(fd) == 0;
}

void Fd::reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool writeAll(int fd, const void* data, std::size_t size) noexcept {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace quenlor
