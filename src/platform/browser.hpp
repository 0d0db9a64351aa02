// Handing a web address to the desktop's opener.
#pragma once

#include <string_view>

namespace qiv {

// Starts `xdg-open` with the address as its one argument (no shell), its
// output discarded, without waiting for it. Only addresses that begin with
// "http://" or "https://" are opened; anything else starts nothing. True when
// the opener was started. Prints nothing.
bool open_in_browser(std::string_view url);

}  // namespace qiv
