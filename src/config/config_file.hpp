// The configuration folder, config.json, and atomic file writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/records.hpp"
#include "errors/cli_error.hpp"

namespace qiv {

// The configuration folder: QIV_CONFIG_DIR, else APPDATA/qiv, else
// XDG_CONFIG_HOME/qiv, else HOME (or USERPROFILE) /.config/qiv. An empty
// variable counts as unset: keys must never land in whatever folder the user
// stands in. Computed afresh on every call.
// Errors: LOCAL "no folder for the configuration: set HOME or QIV_CONFIG_DIR"
// when none of them gives a folder.
Result<std::filesystem::path> config_dir();

// config_dir()/config.json.
Result<std::filesystem::path> config_path();

// config_dir()/name.
Result<std::filesystem::path> in_config_dir(std::string_view name);

// Reads config.json (a missing file is the empty Config) and migrates it in
// memory. Never writes. Commands read and change the configuration through
// ConfigStore (config/config_store.hpp), which uses this.
Result<Config> load_config();

// Gives a configuration without remotes the remote of the built-in server and
// one per server its profiles use, but none for an address that
// server_address would refuse (a password in it, a second scheme, ...): no
// command may use it, and its profiles are removed by logging out. Called by
// load_config.
void migrate_config(Config& config);

// Writes the whole Config to config.json (write_config_file), without the
// lock of ConfigStore::change: a run that may race others changes the file
// only through ConfigStore. Every write goes through here, and none keeps a
// discovery entry under an address that holds user information.
Result<void> save_config(const Config& config);

// Writes `bytes` to `target` through a temporary sibling file
// ("{target}.{pid}.{n}.tmp") that is then renamed over it. Parent folders are
// created. A symbolic link at `target` is written through: the file it leads
// to is replaced and the link stays. With `holds_keys` the file is readable
// and writable by its owner only.
// Errors: LOCAL "cannot write {target}: {reason}".
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes, bool holds_keys);

// Creates `dir` and its missing parents, owner-only (the folder holds keys);
// an existing folder is no error.
std::error_code create_private_folders(const std::filesystem::path& dir);

// Removes the temporary siblings of `target` (as written by write_atomic)
// that writers killed half-way left behind. Only safe while no other run can
// be writing `target`: under the lock of ConfigStore::change.
void remove_stale_temp_files(const std::filesystem::path& target);

// The largest config.json or credentials.json the program reads, and so
// the largest it writes.
inline constexpr std::size_t max_config_file_bytes = 16u << 20;

// Writes config.json or credentials.json through write_atomic, unless the
// content is more than reading takes back: then LOCAL "cannot write {path}:
// the file would be too large" and the file stays as it was.
Result<void> write_config_file(const std::filesystem::path& path, std::string_view bytes, bool holds_keys);

// The whole content of config.json or credentials.json; nothing when the file
// does not exist. Errors: LOCAL "cannot read {path}: {reason}", the reason
// being "not a regular file" (a FIFO or device, found without blocking), "the
// file is too large" (over max_config_file_bytes) or the system's text.
Result<std::optional<std::string>> read_config_file(const std::filesystem::path& path);

// The `host` of every profile, in profile-name order (repeats kept).
std::vector<std::string> profile_hosts(const Config& config);

}  // namespace qiv
