// Saves environment variables for one test and puts them back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qiv::test {

class EnvGuard {
public:
    // Records each name's value, or its absence, and then unsets it, so the test starts with all
    // listed variables missing.
    EnvGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Restores in list order; a name given twice was saved the second time as absent, so it ends
    // up unset.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    // Only variables named to the constructor are put back later.
    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
    static void unset(const char* name) { ::unsetenv(name); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qiv::test
