/*
 * Serializes a ServerText to JSON as its exact sent string.
 */
#include "errors/server_text.hpp"

#include <nlohmann/json.hpp>

namespace qiv {

void to_json(nlohmann::json& json, const ServerText& text) { json = std::string(text.sent()); }

}  // namespace qiv
