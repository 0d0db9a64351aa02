/*
 * Downloads release files in streamed pieces, keeping the body in memory up to a size cap, and
 * checks an archive against its ".sha256" file. download_verified_release makes two downloads
 * through download_release: the archive, then the checksum file. It reads the expected digest with
 * parse_checksum_file and hashes the archive with sha256_hex, which formats through
 * push_hex_bytes. Both digests are lowercase hex, so a plain string comparison decides the match.
 */
#include "update/release_download.hpp"

#include <algorithm>

#include "output/output.hpp"
#include "platform/crypto_api.hpp"
#include "platform/install_hints.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// Whether the character at `pos` is white space; an ill-formed sequence is not.
bool white_space_at(std::string_view text, std::size_t pos, std::size_t& length) {
    const Utf8Step step = decode_utf8(text, pos);
    length = step.length;
    return step.valid && is_white_space(step.code_point);
}

}  // namespace

Result<std::string> download_release(const HttpClient& http, const ServerText& url) {
    print_verbose(http.verbose, "GET " + Message::server(url));
    HttpRequest request;
    request.url = url.sent();

    std::string body;
    std::uint16_t status = 0;
    bool too_large = false;
    // Returning false from this callback stops the transfer. The last status seen stays in
    // `status` for the checks below.
    const auto answer = http.send_streaming(request, [&](const BodyChunk& chunk) {
        status = chunk.status;
        if (!is_success(status)) return false;  // a failed answer is dropped unread
        if (body.empty() && chunk.announced_size) {
            // One buffer from the start; the announced size is the server's
            // word only, so never more than the limit.
            body.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(*chunk.announced_size, release_download_max_bytes)));
        }
        body.append(chunk.data);
        if (body.size() > release_download_max_bytes) {
            too_large = true;
            return false;
        }
        return true;
    });
    // A finished send gives the final status. An interrupted one leaves the status of the last
    // piece.
    if (answer) status = *answer;

    // The status is tested before the other errors. A transfer that the callback stopped because
    // of a failed status is therefore reported as an HTTP failure, not as a network error. A
    // status of 0 means no piece ever arrived.
    if (status != 0 && !is_success(status)) {
        return fail(CliError::unavailable("download failed (HTTP " + std::to_string(status) + "): " + Message::server(url)));
    }
    if (too_large) return fail(CliError::unavailable("download is unexpectedly large"));
    if (!answer) return fail(network_error(answer.error(), url));
    return body;
}

Result<std::string> download_verified_release(const HttpClient& http, const ServerText& url) {
    Result<std::string> archive = download_release(http, url);
    if (!archive) return archive;
    const Result<std::string> sums = download_release(http, url.followed_by(".sha256"));
    if (!sums) return fail(sums.error());

    // Reading both the archive and the checksum file before any comparison means a failed second
    // download fails the whole check.
    const std::optional<std::string> expected = parse_checksum_file(*sums);
    if (!expected) {
        // The same file comes back on a retry.
        return fail(CliError::unavailable("the release's checksum file is unreadable").not_retryable());
    }
    const Result<std::string> actual = sha256_hex(*archive);
    if (!actual) return fail(actual.error());
    if (*actual != *expected) {
        return fail(CliError::unavailable("checksum mismatch: the download is corrupt or was tampered with")
                        .with_hint("try again later; nothing was changed"));
    }
    return archive;
}

std::optional<std::string> parse_checksum_file(std::string_view text) {
    std::size_t start = 0;
    std::size_t length = 0;
    while (start < text.size() && white_space_at(text, start, length)) start += length;
    std::size_t end = start;
    while (end < text.size() && !white_space_at(text, end, length)) end += length;

    constexpr std::size_t digits = 64;
    // The length is counted in bytes. Any non-ASCII character in a 64-byte word is refused by the
    // loop below.
    if (end - start != digits) return std::nullopt;
    std::string digest;
    digest.reserve(digits);
    for (char c : text.substr(start, digits)) {
        // Capitals are lowered so that the result compares equal to sha256_hex's lowercase output:
        // "ABCD…" becomes "abcd…".
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        digest.push_back(c);
    }
    return digest;
}

Result<std::string> sha256_hex(std::string_view bytes) {
    const ApiLoad<CryptoApi>& crypto = crypto_api();
    if (!crypto) return fail(library_load_error("libcrypto", crypto_soname, crypto.error()));
    const CryptoApi& lib = **crypto;
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int size = 0;
    // SHA-256 gives 32 bytes. Any other size is treated as a failure, so the result is always 64
    // hex digits.
    if (lib.digest(bytes.data(), bytes.size(), digest, &size, lib.sha256(), nullptr) != 1 || size != 32) {
        return fail(CliError::local("can't compute the SHA-256 digest of the download"));
    }
    std::string hex;
    hex.reserve(2 * size);
    push_hex_bytes(std::span<const unsigned char>(digest, size), hex);
    return hex;
}

void push_hex_bytes(std::span<const unsigned char> bytes, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    for (const unsigned char byte : bytes) {
        // The high four bits come first: byte 0xA7 gives 'a' then '7'.
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
}

}  // namespace qiv
