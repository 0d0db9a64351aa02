// The configuration folder, config.json, and atomic file writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/json_reader.hpp"
#include "config/records.hpp"
#include "errors/cli_error.hpp"

namespace qiv {

// The configuration folder: QIV_CONFIG_DIR, else APPDATA/qiv, else
// XDG_CONFIG_HOME/qiv (when not empty), else HOME (or USERPROFILE, or ".")
// /.config/qiv. Computed afresh on every call; never fails.
std::filesystem::path config_dir();

// config_dir()/config.json.
std::filesystem::path config_path();

// Reads config.json (a missing file is the empty Config) and migrates it in
// memory. Never writes.
Result<Config> load_config();

// Gives a configuration without remotes the remote of the built-in server and
// one per server its profiles use. Called by load_config.
void migrate_config(Config& config);

// Writes the whole Config to config.json atomically.
Result<void> save_config(const Config& config);

// The JSON text of a Config: pretty, fields in record order, no final newline.
std::string serialize_config(const Config& config);

// Writes `bytes` to `target` through a temporary sibling file in the same
// folder that is then renamed over it. Parent folders are created. With
// `holds_keys` the file is readable and writable by its owner only.
// Errors: LOCAL "cannot write {target}: {reason}".
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes, bool holds_keys);

// The whole content of a file. Nothing on failure, with the errno in `err`
// (a folder in the file's place gives EISDIR).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, int& err);

// The `host` of every profile, in profile-name order (repeats kept).
std::vector<std::string> profile_hosts(const Config& config);

// The built-in default server address.
std::string default_host();

}  // namespace qiv
