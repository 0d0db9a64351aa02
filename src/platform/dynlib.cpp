/*
 * Opens shared libraries with dlopen and looks up their functions with dlsym; a SymbolBinder keeps
 * the first failure as text, and every later step then does nothing.
 */
#include "platform/dynlib.hpp"

#include <dlfcn.h>

namespace qiv {
namespace {

std::string last_dl_error(const char* fallback) {
    const char* text = ::dlerror();
    // dlerror gives null when no error is pending, so the library or symbol name stands in as the
    // message.
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

std::expected<void*, std::string> open_library(const char* soname) {
    ::dlerror();
    // RTLD_NOW resolves the library's undefined symbols here rather than at a first call, and
    // RTLD_LOCAL keeps them out of later lookups by other libraries.
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(last_dl_error(soname));
    return handle;
}

void SymbolBinder::open(const char* soname) {
    if (!error_.empty()) return;
    auto library = open_library(soname);
    if (library) {
        library_ = *library;
    } else {
        error_ = std::move(library.error());
    }
}

void* SymbolBinder::find(const char* name) {
    if (!error_.empty()) return nullptr;
    ::dlerror();
    void* found = ::dlsym(library_, name);
    if (found == nullptr) error_ = last_dl_error(name);
    return found;
}

std::expected<void, std::string> SymbolBinder::result() const {
    if (!error_.empty()) return std::unexpected(error_);
    return {};
}

}  // namespace qiv
