// Helpers shared by the tests of the configuration files: whole-file writes
// and reads, a file that cannot be read reading as empty.
#pragma once

#include <filesystem>
#include <string>

#include "support/e2e.hpp"

namespace qiv::test {

inline void write_all(const std::filesystem::path& path, const std::string& text) { write_file(path, text); }
inline std::string read_all(const std::filesystem::path& path) { return read_file(path).value_or(""); }

}  // namespace qiv::test
