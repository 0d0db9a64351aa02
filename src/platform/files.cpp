/*
 * Wraps POSIX descriptor calls: whole writes, bounded whole reads, filling closed standard
 * streams, folder syncing and a timed exclusive lock. The loops retry after EINTR, and failures
 * come back as errno values, except in sync_folder and occupy_closed_standard_streams, which
 * ignore them.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace qiv {

int write_to_fd(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // A stream left non-blocking by whoever started us: wait until
            // the reader has made room instead of giving up half-way.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd ready{fd, POLLOUT, 0};
                // Poll with no timeout blocks until the stream can take more; a poll failure other
                // than EINTR falls through and returns its errno.
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return errno;
        }
        // A write that takes no bytes would make this loop spin, so it counts as an I/O error.
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

ReadAll read_fd_to_end(int fd, std::size_t limit) {
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return bytes;
        // Compared against the room left rather than bytes.size() + n, so the default SIZE_MAX
        // limit cannot overflow; limit 100 with 90 held rejects a read of 11.
        if (static_cast<std::size_t>(n) > limit - bytes.size()) return std::unexpected(EFBIG);
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

ReadAll read_file_to_end(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    // The descriptor is closed whether the read succeeded or failed.
    ReadAll bytes = read_fd_to_end(fd, limit);
    ::close(fd);
    return bytes;
}

void occupy_closed_standard_streams() {
    for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // Only a descriptor that fcntl reports as not open (EBADF) is replaced; any other failure
        // leaves it as it is.
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: `stream` itself, as those below it are open.
        const int fd = ::open("/dev/null", (stream == STDERR_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        // Normally the new descriptor already is `stream`; any other number is moved onto it with
        // dup2 and then closed.
        if (fd >= 0 && fd != stream) {
            ::dup2(fd, stream);
            ::close(fd);
        }
    }
}

void sync_folder(const std::filesystem::path& folder) {
    // An empty path cannot be opened, so it stands for the working folder.
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {

// How often a held lock is tried again.
constexpr std::chrono::milliseconds lock_retry{50};

}  // namespace

int lock_file_within(int fd, std::chrono::milliseconds limit, const std::function<void()>& on_wait) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    bool waiting = false;
    // LOCK_NB makes flock return at once, so the time limit is kept here with sleeps instead of a
    // blocking wait.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return errno;
        // The flag makes on_wait run only on the first busy attempt.
        if (!waiting && on_wait) on_wait();
        waiting = true;
        const Clock::duration left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return EWOULDBLOCK;
        // Sleeps no longer than what is left: with 20 ms left it sleeps 20 ms, not 50, so the last
        // try falls at the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(lock_retry, left));
    }
    return 0;
}

}  // namespace qiv
