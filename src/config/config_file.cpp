#include "config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "config/addresses.hpp"
#include "config/records_json.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/shell_words.hpp"

namespace qiv {
namespace fs = std::filesystem;

namespace {

// The value of the variable when it is set, valid UTF-8 and not empty.
std::optional<std::string> folder_variable(const char* name) {
    std::optional<std::string> value = env_text(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

}  // namespace

Result<fs::path> config_dir() {
    if (auto dir = folder_variable("QIV_CONFIG_DIR")) return fs::path(*dir);
    if (auto appdata = folder_variable("APPDATA")) return fs::path(*appdata) / program_name();
    if (auto xdg = folder_variable("XDG_CONFIG_HOME")) return fs::path(*xdg) / program_name();
    std::optional<std::string> base = folder_variable("HOME");
    if (!base) base = folder_variable("USERPROFILE");
    if (!base) return fail(CliError::local("no folder for the configuration: set HOME or QIV_CONFIG_DIR"));
    return fs::path(*base) / ".config" / program_name();
}

Result<fs::path> in_config_dir(std::string_view name) {
    Result<fs::path> dir = config_dir();
    if (!dir) return dir;
    return *dir / name;
}

Result<fs::path> config_path() { return in_config_dir("config.json"); }

namespace {

std::string system_text(int err) { return std::strerror(err); }

}  // namespace

std::error_code create_private_folders(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return {};
    fs::path partial;
    for (const fs::path& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) continue;
        const int err = errno;
        if (err == EEXIST && fs::is_directory(partial, ec)) continue;
        return {err == EEXIST ? ENOTDIR : err, std::generic_category()};
    }
    return {};
}

Result<std::optional<std::string>> read_config_file(const fs::path& path) {
    auto failure = [&](std::string_view reason) {
        return fail(CliError::local("cannot read " + path.string() + ": " + std::string(reason)));
    };
    // Non-blocking, so that a FIFO in the file's place is found instead of
    // waited on; regular files ignore the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return failure(system_text(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failure(system_text(errno));
    if (S_ISDIR(st.st_mode)) return failure(system_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return failure("not a regular file");
    if (static_cast<std::uintmax_t>(st.st_size) > max_config_file_bytes) return failure("the file is too large");
    // The file may grow while it is read.
    ReadAll bytes = read_fd_to_end(fd, max_config_file_bytes);
    if (!bytes) return failure(bytes.error() == EFBIG ? "the file is too large" : system_text(bytes.error()));
    return std::optional<std::string>(std::move(*bytes));
}

std::vector<std::string> profile_hosts(const Config& config) {
    std::vector<std::string> hosts;
    hosts.reserve(config.profiles.size());
    for (const auto& [name, profile] : config.profiles) hosts.push_back(profile.host);
    return hosts;
}

void migrate_config(Config& config) {
    if (!config.remotes.empty()) return;
    const std::string builtin = ensure_remote(config, builtin_server());
    if (!config.default_remote) config.default_remote = builtin;
    for (const std::string& host : profile_hosts(config)) {
        if (!server_address_fault(host)) ensure_remote(config, host);
    }
    for (const auto& [name, profile] : config.profiles) {
        const auto remote = find_remote_by_url(config, profile.host);
        if (!remote) continue;
        auto it = config.remotes.find(*remote);
        if (it != config.remotes.end() && !it->second.last_profile) it->second.last_profile = name;
    }
}

Result<Config> load_config() {
    const Result<fs::path> where = config_path();
    if (!where) return fail(where.error());
    const fs::path& path = *where;
    Result<std::optional<std::string>> text = read_config_file(path);
    if (!text) return fail(std::move(text.error()));
    Config config;
    if (*text) {
        const std::string& bytes = **text;
        if (!is_valid_utf8(bytes)) {
            return fail(CliError::local("cannot read " + path.string() + ": stream did not contain valid UTF-8"));
        }
        auto read = deserialize_config(bytes);
        if (!read) return fail(CliError::local(path.string() + " is not valid: " + read.error()));
        config = std::move(*read);
    }
    migrate_config(config);
    return config;
}

Result<void> write_config_file(const fs::path& path, std::string_view bytes, bool holds_keys) {
    // A file that no later run could read would stop every command.
    if (bytes.size() > max_config_file_bytes) {
        return fail(CliError::local("cannot write " + path.string() + ": the file would be too large"));
    }
    return write_atomic(path, bytes, holds_keys);
}

Result<void> save_config(const Config& config) {
    const Result<fs::path> path = config_path();
    if (!path) return fail(path.error());
    // A discovery entry cached under an address with a password (before such
    // addresses were refused) would keep the password in the file after its
    // remote and profiles are gone: no write keeps one.
    const auto holds_password = [](const auto& entry) { return address_holds_user_information(entry.first); };
    if (std::ranges::none_of(config.discovery, holds_password)) {
        return write_config_file(*path, serialize_config(config), false);
    }
    Config kept = config;
    std::erase_if(kept.discovery, holds_password);
    return write_config_file(*path, serialize_config(kept), false);
}

namespace {

// The file that a write of `target` replaces: `target` itself, or where its
// chain of symbolic links ends (ELOOP after too many links).
std::expected<fs::path, int> write_target(const fs::path& target) {
    fs::path path = target;
    // As many links as the system itself follows in one path.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec)) || ec) return path;
        const fs::path next = fs::read_symlink(path, ec);
        if (ec) return std::unexpected(ec.value());
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

// Numbers the temporary files of this process.
std::atomic<unsigned> temp_counter{0};

// "{name}.{digits}.{digits}.tmp": a temporary sibling of the file `name`.
bool is_temp_sibling_of(std::string_view candidate, std::string_view name) {
    if (!candidate.starts_with(name) || !candidate.ends_with(".tmp")) return false;
    std::string_view middle = candidate.substr(name.size(), candidate.size() - name.size() - 4);
    int numbers = 0;
    while (!middle.empty()) {
        if (middle.front() != '.') return false;
        middle.remove_prefix(1);
        std::size_t digits = 0;
        while (digits < middle.size() && middle[digits] >= '0' && middle[digits] <= '9') ++digits;
        if (digits == 0) return false;
        middle.remove_prefix(digits);
        ++numbers;
    }
    return numbers == 2;
}

}  // namespace

void remove_stale_temp_files(const fs::path& target) {
    const auto resolved = write_target(target);
    if (!resolved) return;
    const fs::path folder = resolved->parent_path().empty() ? fs::path(".") : resolved->parent_path();
    const std::string name = resolved->filename().string();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (is_temp_sibling_of(entry.filename().string(), name)) ::unlink(entry.c_str());
    }
}

Result<void> write_atomic(const fs::path& requested, std::string_view bytes, bool holds_keys) {
    auto failure = [&](int err) {
        return fail(CliError::local("cannot write " + requested.string() + ": " + system_text(err)));
    };

    // Through a symbolic link (a dotfile manager's, say): the temporary file
    // goes beside the file it leads to, and the rename replaces that file.
    const auto resolved = write_target(requested);
    if (!resolved) return failure(resolved.error());
    const fs::path& target = *resolved;
    const fs::path dir = target.parent_path();
    if (auto ec = create_private_folders(dir)) return failure(ec.value());

    // Each write gets its own sibling, so that two runs saving at once never
    // rename each other's half-written file into place.
    const mode_t mode = holds_keys ? 0600 : 0644;
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target;
        temp += "." + std::to_string(::getpid()) + "." + std::to_string(temp_counter.fetch_add(1)) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return failure(errno);
    }
    if (fd < 0) return failure(EEXIST);

    auto abandon = [&](int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return failure(err);
    };
    if (holds_keys && ::fchmod(fd, 0600) != 0) return abandon(errno);
    if (const int err = write_to_fd(fd, bytes); err != 0) return abandon(err);
    if (::fsync(fd) != 0) return abandon(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return abandon(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno);

    sync_folder(dir);  // the rename itself
    return {};
}

}  // namespace qiv
