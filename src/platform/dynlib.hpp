// Shared libraries opened on first use instead of at program start.
//
// The network, keyring and Unicode libraries (and everything they pull in)
// cost the dynamic loader several milliseconds per start; commands that need
// none of them should not pay for it. Each library gets a table of typed
// function pointers (see curl_api.hpp, keyring_api.hpp, icu_api.hpp), filled
// once per process from dlopen()/dlsym(). Libraries are never closed.
#pragma once

#include <expected>
#include <string>
#include <utility>

// "name" of a macro's expansion: QIV_STR(u_strToUpper) -> "u_strToUpper_72".
#define QIV_STR2(x) #x
#define QIV_STR(x) QIV_STR2(x)

namespace qiv {

// A loaded table of functions, or why it could not be loaded.
template <typename Api>
using ApiLoad = std::expected<const Api*, std::string>;

// Opens the library by its SONAME (or finds it already loaded). The handle,
// or the loader's message.
std::expected<void*, std::string> open_library(const char* soname);

// Looks up functions into typed slots, from the library opened last; the
// first failure (opening a library or finding a function) is kept and later
// steps are skipped.
class SymbolBinder {
public:
    explicit SymbolBinder(const char* soname) { open(soname); }

    // Makes `soname` the library of the lookups that follow.
    void open(const char* soname);

    template <typename Fn>
    void bind(Fn& slot, const char* name) {
        if (void* found = find(name)) slot = reinterpret_cast<Fn>(found);
    }

    // Nothing when every step succeeded, else the first failure.
    [[nodiscard]] std::expected<void, std::string> result() const;

    // The table the lookups filled, or the first failure.
    template <typename Api>
    [[nodiscard]] ApiLoad<Api> loaded(const Api& api) const {
        if (!error_.empty()) return std::unexpected(error_);
        return &api;
    }

private:
    void* find(const char* name);

    void* library_ = nullptr;
    std::string error_;
};

// While one lives, the loader of `Api` answers `replacement` instead of the
// installed library (tests put a keyring of their own in place of
// libsecret's, or pretend that ICU is missing). Single-threaded use only;
// they nest. Each loader asks `replacement_in_force` first.
template <typename Api>
class ApiOverride {
public:
    explicit ApiOverride(ApiLoad<Api> replacement) : replacement_(std::move(replacement)), previous_(in_force()) {
        in_force() = &replacement_;
    }
    ~ApiOverride() { in_force() = previous_; }
    ApiOverride(const ApiOverride&) = delete;
    ApiOverride& operator=(const ApiOverride&) = delete;

    // The replacement of the innermost live override; null when none lives.
    static const ApiLoad<Api>* replacement_in_force() { return in_force(); }

private:
    static const ApiLoad<Api>*& in_force() {
        static const ApiLoad<Api>* replacement = nullptr;
        return replacement;
    }

    ApiLoad<Api> replacement_;
    const ApiLoad<Api>* previous_;
};

}  // namespace qiv

// Helpers for the function lists of the loaders: each list is an X-macro of
// (field, symbol) pairs, so a field always has the type of the symbol it is
// bound to.
#define QIV_API_SLOT(field, symbol) decltype(&::symbol) field = nullptr;
#define QIV_API_BIND(field, symbol) binder.bind(api.field, QIV_STR(symbol));
