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

// Looks up functions of one library into typed slots; the first failure is
// kept and later lookups are skipped.
class SymbolBinder {
public:
    explicit SymbolBinder(void* library) : library_(library) {}

    template <typename Fn>
    void bind(Fn& slot, const char* name) {
        if (void* found = find(name)) slot = reinterpret_cast<Fn>(found);
    }

    // Nothing when every symbol was found, else the first failure.
    [[nodiscard]] std::expected<void, std::string> result() const;

private:
    void* find(const char* name);

    void* library_;
    std::string error_;
};

}  // namespace qiv

// Helpers for the function lists of the loaders: each list is an X-macro of
// (field, symbol) pairs, so a field always has the type of the symbol it is
// bound to.
#define QIV_API_SLOT(field, symbol) decltype(&::symbol) field = nullptr;
#define QIV_API_BIND(field, symbol) binder.bind(api.field, QIV_STR(symbol));
