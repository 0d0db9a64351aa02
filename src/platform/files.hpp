// Whole reads of files and streams, and other file system calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace qiv {

// Writes all of `text` to `fd`, retrying after interruptions and short
// writes, and waiting for room on a stream left non-blocking. Returns 0 or
// the errno of the failed write.
int write_to_fd(int fd, std::string_view text);

// What a whole read gives: the bytes, or the errno of the failure (EFBIG
// when the content is over the limit).
using ReadAll = std::expected<std::string, int>;

// Reads `fd` to its end, retrying after interruptions. Content over `limit`
// bytes fails with EFBIG as soon as the limit is passed.
ReadAll read_fd_to_end(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max());

// Opens `path` for reading and reads it to its end (pipes and other streams
// too: "@/dev/stdin" and process substitutions name such files), within
// `limit` as read_fd_to_end.
ReadAll read_file_to_end(const std::filesystem::path& path, std::size_t limit);

// Opens whichever of the standard descriptors 0, 1 and 2 is closed, so that
// no file or connection opened later gets its number and receives what is
// read or written as that stream: 0 and 2 on /dev/null, 1 on /dev/null for
// reading only, so that writing to a closed standard output still fails.
void occupy_closed_standard_streams();

// Makes the renames and new names in `folder` (the working folder when it is
// empty) durable; a failure is ignored, as it changes nothing visible.
void sync_folder(const std::filesystem::path& folder);

// Takes the exclusive lock (flock) of the open file `fd`, held until every
// descriptor of that open file is closed. When another open file holds it,
// `on_wait` (when set) is called once and the lock is tried again every
// 50 ms until `limit` has passed; a signal that ends the run ends the wait
// too. 0 once the lock is taken; EWOULDBLOCK when it is still held after
// `limit` (at once for a limit of 0); else the errno of the failure.
int lock_file_within(int fd, std::chrono::milliseconds limit, const std::function<void()>& on_wait = {});

}  // namespace qiv
