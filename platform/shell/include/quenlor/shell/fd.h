#pragma once
// The one owner of a file descriptor.
#include <cstddef>

namespace quenlor {

// Closes its descriptor when it goes. A writer closes with close() instead, so
// that a failing close (the last chance for a delayed write error) is seen.
class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; false with errno set when the close reported a failure.
    bool close() noexcept;

private:
    void reset() noexcept;
    int fd_ = -1;
};

// Writes all of `data`, across short writes and interruptions; false with errno set.
bool writeAll(int fd, const void* data, std::size_t size) noexcept;

}  // namespace quenlor
