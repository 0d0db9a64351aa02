// Environment variables set or unset for the life of an object, then put back.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qiv::test {

// Sets `name` to `value`, or unsets it when there is no value.
inline void put_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

// The variable's value, or nothing when it is unset.
inline std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Sets (or, with nothing, unsets) one variable.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name), old_(get_env(name)) {
        put_env(name_, value);
    }
    ~ScopedEnv() { put_env(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Unsets several variables for one test; `set`/`unset` change them further and
// everything is restored at the end.
class EnvGuard {
public:
    EnvGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            saved_.emplace_back(name, get_env(name));
            ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) put_env(name, value);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
    static void unset(const char* name) { ::unsetenv(name); }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qiv::test
