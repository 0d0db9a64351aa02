// Downloading a release file with its size limit, and the SHA-256 check of
// a release archive against the checksum file published beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/http_client.hpp"
#include "errors/cli_error.hpp"

namespace qiv {

// A release file whose body grows past this many bytes is refused: the cap
// of every answer.
inline constexpr std::size_t release_download_max_bytes = max_answer_bytes;

// GETs `url` and keeps its whole body in memory. The limit is tested after
// each piece that arrives, so an endless answer stops as soon as it passes
// it; a body of exactly the limit is accepted. Errors (all UNAVAILABLE, exit
// 8, retryable): no answer or a broken body (network_error for `url`);
// "download failed (HTTP {status}): {url}" for a status outside 200..299
// (its body is not read); "download is unexpectedly large".
Result<std::string> download_release(const HttpClient& http, const ServerText& url);

// The archive at `url`, fetched first, then the checksum file at
// "{url}.sha256"; the archive only when its digest is the one the checksum
// file names. UNAVAILABLE "the release's checksum file is unreadable" (not
// retryable) or "checksum mismatch: ..." with the hint "try again later;
// nothing was changed".
Result<std::string> download_verified_release(const HttpClient& http, const ServerText& url);

// The digest a checksum file names: its first word (runs of Unicode white
// space separate words; an ill-formed byte sequence is part of a word), with
// ASCII capitals made small, when that is exactly 64 hexadecimal digits.
std::optional<std::string> parse_checksum_file(std::string_view text);

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal digits, from
// libcrypto (loaded on first use; library_load_error when it cannot be).
Result<std::string> sha256_hex(std::string_view bytes);

// Appends each byte as two lowercase hexadecimal digits (10 gives "0a").
void push_hex_bytes(std::span<const unsigned char> bytes, std::string& out);

}  // namespace qiv
