// The records of records.hpp as JSON text, both ways. Each record's fields
// are described once (records_json.cpp): its reader and its writer walk that
// description.
//
// Records are read with the strict reader (json/strict_reader.hpp), whose
// faults name the place where reading stopped. A record is read from an
// object or an array of its fields in order. In an object, unknown members
// are skipped and a field given twice is refused; a field that must be given
// and is missing is refused too.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "config/records.hpp"
#include "json/strict_reader.hpp"

namespace qiv {

// config.json text -> Config.
ReadResult<Config> deserialize_config(std::string_view text);
// The server's discovery document (raw bytes) -> Discovery, nested at most
// as deep as answer_json_bounds (json/bounds.hpp) allow.
ReadResult<Discovery> deserialize_discovery(std::string_view bytes);
// A JSON object whose member values are all strings (credentials.json).
// A key given twice keeps the later value.
ReadResult<std::map<std::string, std::string>> deserialize_text_map(std::string_view text);

// The JSON text of a Config: pretty, fields in record order, no final newline.
std::string serialize_config(const Config& config);

}  // namespace qiv
