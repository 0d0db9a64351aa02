#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qiv {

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
        if (static_cast<std::size_t>(n) > limit - bytes.size()) return std::unexpected(EFBIG);
        bytes.append(buf, static_cast<std::size_t>(n));
    }
}

ReadAll read_file_to_end(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    ReadAll bytes = read_fd_to_end(fd, limit);
    ::close(fd);
    return bytes;
}

}  // namespace qiv
