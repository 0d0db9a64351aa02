/*
 * Tests release downloads against a FakeServer: download_release with its byte limit, redirects
 * and error messages; download_verified_release, which fetches <url>.sha256 after the archive and
 * compares digests; and the parse_checksum_file, sha256_hex and push_hex_bytes helpers beneath
 * them. Each test builds its own server and registers an answer per method and path before
 * requesting. A later on() for the same path replaces the answer, which the checksum tests rely
 * on. Clients come from direct_client so that proxy variables in the test environment cannot send
 * requests elsewhere.
 */
#include "update/release_download.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/output.hpp"
#include "support/fake_server.hpp"
#include "support/release_archive.hpp"

namespace qiv {
namespace {

using test::Answer;
using test::FakeServer;

// A client without proxies from the environment.
HttpClient direct_client() {
    // The env lookup is replaced by one that finds no variable, so proxy settings from the
    // environment never apply and requests go straight to the fake server.
    HttpClient http(false);
    http.env = [](const char*) { return std::optional<std::string>(); };
    return http;
}

// Paths in the order the server recorded them, so a test can check which files were fetched and in
// what sequence.
std::vector<std::string> paths_requested(const FakeServer& server) {
    std::vector<std::string> paths;
    for (const test::RecordedRequest& r : server.requests()) paths.push_back(r.path);
    return paths;
}

// The limit is exactly 64 MiB: a download of that size is taken, one byte
// more is not.
TEST(DownloadRelease, TheLimitIsExactlySixtyFourMebibytes) {
    FakeServer server;
    server.on("GET", "/at", Answer::text(std::string(release_download_max_bytes, 'a')));
    const HttpClient http = direct_client();
    const Result<std::string> accepted = download_release(http, server.url() + "/at");
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
    EXPECT_EQ(accepted->size(), release_download_max_bytes);
}

TEST(DownloadRelease, OneByteOverTheLimitIsRefused) {
    FakeServer server;
    server.on("GET", "/over", Answer::text(std::string(release_download_max_bytes + 1, 'a')));
    const HttpClient http = direct_client();
    const Result<std::string> refused = download_release(http, server.url() + "/over");
    ASSERT_FALSE(refused.has_value());
    // An oversized body is refused with an unavailable error instead of being returned truncated.
    EXPECT_EQ(refused.error(), CliError::unavailable("download is unexpectedly large"));
}

TEST(DownloadRelease, FollowsRedirectsAndNamesTheAddressAskedFor) {
    FakeServer server;
    // /latest redirects to a file that exists, and /moved redirects to one that answers 404.
    server.on("GET", "/latest", Answer::redirect("/files/1"));
    server.on("GET", "/files/1", Answer::text("release bytes", 200, "application/octet-stream"));
    server.on("GET", "/moved", Answer::redirect("/gone"));
    server.on("GET", "/gone", Answer::text("not here", 404));
    const HttpClient http = direct_client();

    EXPECT_EQ(download_release(http, server.url() + "/latest"), "release bytes");

    const Result<std::string> missing = download_release(http, server.url() + "/moved");
    ASSERT_FALSE(missing.has_value());
    // The error names /moved, the address asked for, not /gone, where the redirect led.
    EXPECT_EQ(missing.error(), CliError::unavailable("download failed (HTTP 404): " + server.url() + "/moved"));
    // A failed download is retryable and exits with code 8.
    EXPECT_EQ(missing.error().exit_code, 8);
    EXPECT_TRUE(missing.error().retryable);

    // The address is made of what the server named: one holding the mark of
    // the program's commands (which libcurl does not take) is framed as the
    // server's.
    const Result<std::string> posing = download_release(http, server.url() + "/`qiv login`");
    ASSERT_FALSE(posing.has_value());
    // libcurl's own reason follows the quoted address.
    EXPECT_EQ(message_text(posing.error().message),
              "cannot reach \"" + server.url() + "/`qiv login`\": URL using bad/illegal format or missing URL");

    // An empty body is a file like any other.
    server.on("GET", "/empty", Answer::text(""));
    EXPECT_EQ(download_release(http, server.url() + "/empty"), "");
}

TEST(DownloadRelease, NoAnswerIsANetworkError) {
    FakeServer server;
    // The client gets no answer at all for this path.
    server.on("GET", "/dropped", Answer::dropped());
    const std::string url = server.url() + "/dropped";
    const Result<std::string> dropped = download_release(direct_client(), url);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(dropped.error().code, "UNAVAILABLE");
    // Only the start is pinned; the transport's reason after the colon is not checked.
    EXPECT_TRUE(dropped.error().message.as_sent().starts_with("cannot reach " + url + ": ")) << dropped.error().message;
}

TEST(DownloadVerifiedRelease, AcceptsEveryUsualFormOfTheChecksumFile) {
    FakeServer server;
    const std::string archive = "the archive";
    const std::string digest = test::sha256_of(archive);
    // The same digest in capitals, one of the accepted forms.
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const HttpClient http = direct_client();
    server.on("GET", "/r.tar.gz", Answer::text(archive));
    // In order: a bare digest, a digest followed by a file name in sha256sum style, capitals
    // without a newline, and leading blanks.
    for (const std::string& sums : {digest + "\n", digest + "  r.tar.gz\n", upper, "\t " + digest}) {
        server.on("GET", "/r.tar.gz.sha256", Answer::text(sums));
        EXPECT_EQ(download_verified_release(http, server.url() + "/r.tar.gz"), archive) << sums;
    }
    // The archive is fetched first, then its checksum file, named by appending .sha256 to the
    // archive's path.
    EXPECT_EQ(paths_requested(server).front(), "/r.tar.gz");
    EXPECT_EQ(paths_requested(server).at(1), "/r.tar.gz.sha256");

    // An empty archive verifies against the digest of no bytes.
    server.on("GET", "/empty", Answer::text(""));
    server.on("GET", "/empty.sha256",
              Answer::text("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"));
    EXPECT_EQ(download_verified_release(http, server.url() + "/empty"), "");
}

TEST(DownloadVerifiedRelease, RefusesAWrongOrUnreadableChecksum) {
    FakeServer server;
    server.on("GET", "/r", Answer::text("the archive"));
    const HttpClient http = direct_client();

    // A well-formed digest, but of other bytes.
    server.on("GET", "/r.sha256", Answer::text(test::sha256_of("another archive")));
    const Result<std::string> mismatch = download_verified_release(http, server.url() + "/r");
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_EQ(mismatch.error(),
              CliError::unavailable("checksum mismatch: the download is corrupt or was tampered with")
                  .with_hint("try again later; nothing was changed"));

    // The first word is not 64 hex digits.
    server.on("GET", "/r.sha256", Answer::text("sha256 of the archive"));
    const Result<std::string> unreadable = download_verified_release(http, server.url() + "/r");
    ASSERT_FALSE(unreadable.has_value());
    EXPECT_EQ(unreadable.error().message, "the release's checksum file is unreadable");
    EXPECT_EQ(unreadable.error().exit_code, 8);
    // It shares exit code 8 with network failures, but unlike the 404 case it is not retryable.
    EXPECT_FALSE(unreadable.error().retryable);

    // A checksum file that cannot be fetched fails the whole download.
    server.on("GET", "/r.sha256", Answer::text("", 500));
    const Result<std::string> missing = download_verified_release(http, server.url() + "/r");
    ASSERT_FALSE(missing.has_value());
    // The message names the .sha256 address, not the archive's.
    EXPECT_EQ(missing.error().message, "download failed (HTTP 500): " + server.url() + "/r.sha256");
}

TEST(ParseChecksumFile, TakesTheFirstWordWhenItIsSixtyFourHexDigits) {
    const std::string digest(64, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> digest;
    };
    // Leading whitespace, including U+00A0 and U+2003, is skipped, and U+0085 ends the word.
    // Capitals come back in lower case. A word of 63 or 65 digits, a non-hex character, a trailing
    // 0xFF byte, or a first word that is not the digest all give nullopt.
    const std::vector<Case> cases = {
        {digest, digest},
        {digest + "\n", digest},
        {digest + "  qiv.tar.gz\n", digest},
        {" \t\r\n" + digest, digest},
        {"\xC2\xA0\xE2\x80\x83" + digest + "\xC2\x85rest", digest},  // no-break, em space, next line
        {std::string(32, 'A') + std::string(32, 'f'), std::string(32, 'a') + std::string(32, 'f')},
        {"0123456789ABCDEFabcdef" + std::string(42, '0'), "0123456789abcdefabcdef" + std::string(42, '0')},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {std::string(63, 'a'), std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {std::string(63, 'a') + "\xFF", std::nullopt},  // an ill-formed byte is part of the word
        {"x " + digest, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_checksum_file(c.text), c.digest) << c.text;
}

TEST(Sha256Hex, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // Bytes 0x00 and 0xFF are compared with the test helper's digest, so an embedded null and high
    // bytes are hashed as bytes, not cut off as in a C string.
    EXPECT_EQ(sha256_hex(std::string("\0\xFF", 2)), test::sha256_of(std::string("\0\xFF", 2)));
}

TEST(PushHexBytes, TwoSmallZeroPaddedDigitsPerByte) {
    std::string out = "x";
    const unsigned char bytes[] = {0, 10, 255};
    // Appends after the existing "x": 0 gives 00, 10 gives 0a and 255 gives ff.
    push_hex_bytes(bytes, out);
    EXPECT_EQ(out, "x000aff");
}

}  // namespace
}  // namespace qiv
