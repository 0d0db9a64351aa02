#include "platform/build_info.hpp"

namespace qiv::build {

// QIV_VERSION and QIV_DEFAULT_HOST are defined for this file only.
const std::string_view version = QIV_VERSION;
const std::string_view default_host = QIV_DEFAULT_HOST;

}  // namespace qiv::build
