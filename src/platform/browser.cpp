/*
 * Hands an http or https address to xdg-open, started without waiting for it; any other address
 * starts nothing.
 */
#include "platform/browser.hpp"

#include <string>

#include "platform/process.hpp"

namespace qiv {

bool open_in_browser(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    // An address holding a NUL byte is also refused, and false is returned.
    if (url.find('\0') != std::string_view::npos) return false;
    return spawn_detached({"xdg-open", std::string(url)});
}

}  // namespace qiv
