// What a server, a file or standard input sends is bounded: answers of
// millions of values, running out of memory, endless files and streams,
// raw control bytes in answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "signed_in.hpp"

namespace qiv::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;  // qiv is built as this test is
#else
constexpr bool sanitized = false;
#endif

// qiv built without the sanitizers, when the test run names one
// (scripts/test.sh builds it): only there does an allocation fail as it does
// for users.
std::string plain_binary() {
    if (!sanitized) return qiv_binary();
    const char* named = std::getenv("QIV_PLAIN_BINARY");
    return named != nullptr ? named : "";
}

// `count` empty objects, separated by commas.
std::string empty_objects(std::size_t count) {
    std::string text;
    text.reserve(3 * count);
    for (std::size_t i = 0; i < count; ++i) text += "{},";
    if (count > 0) text.pop_back();
    return text;
}

// A list tool's answer of one page: the items' JSON text and the JSON text of
// the cursor.
ToolAnswer page_answer(const std::string& items, const std::string& next_cursor) {
    // Built in place: the items of a page may be tens of megabytes.
    std::string body = R"({"jsonrpc":"2.0","id":1,"result":{"structuredContent":{"data":[)";
    body.reserve(body.size() + items.size() + next_cursor.size() + 32);
    body += items;
    body += R"(],"next_cursor":)";
    body += next_cursor;
    body += "}}}";
    return ToolAnswer::raw(Answer::text(std::move(body), 200, "application/json"));
}

// The JSON text of the cursor after page `n` (from 0), or null when `last`.
std::string cursor_after(std::size_t n, bool last) {
    return last ? "null" : "\"c" + std::to_string(n + 1) + "\"";
}

class LimitsTest : public SignedInTest {
protected:
    // The memory of a walk of `--all` that gathers as many values as one
    // answer may hold (some 250 MiB of address space), and of a lookup that
    // holds one page of a hundred thousand values at a time (under 100 MiB).
    static constexpr std::size_t walk_memory_mib = 384;
    static constexpr std::size_t lookup_memory_mib = 160;

    // qiv with its memory bounded to `mib` MiB, started by /bin/sh: its
    // address space (ulimit -v), or under AddressSanitizer, which reserves
    // terabytes of address space for its own bookkeeping, its resident memory
    // (hard_rss_limit_mb: past it the sanitizer ends the run itself, with
    // exit code 1 and a report of its own). `feed`, when not empty, is a
    // shell command whose output is qiv's standard input.
    RunResult run_within(std::size_t mib, const std::vector<std::string>& args, RunOptions opts = {},
                         const std::string& feed = "", const std::string& binary = qiv_binary()) const {
        std::string script;
        if (sanitized && binary == qiv_binary()) {
            const char* outer = std::getenv("ASAN_OPTIONS");
            std::string options = outer != nullptr ? outer : "";
            if (!options.empty()) options += ':';
            opts.env["ASAN_OPTIONS"] = options + "hard_rss_limit_mb=" + std::to_string(mib);
        } else {
            script = "ulimit -v " + std::to_string(mib * 1024) + " || exit 99; ";
        }
        if (!feed.empty()) script += feed + " | ";
        script += "exec \"$0\" \"$@\"";
        std::vector<std::string> sh_args = {"-c", script, binary};
        sh_args.insert(sh_args.end(), args.begin(), args.end());
        return run_other("/bin/sh", sh_args, std::move(opts));
    }

    // A products_list answer whose page holds `count` empty objects.
    static ToolAnswer page_of_empty_objects(std::size_t count) { return page_answer(empty_objects(count), "null"); }

    // The run ended as an answer too large ends one, printing nothing.
    static void expect_answer_too_large(const RunResult& r) {
        EXPECT_EQ(r.exit_code, 8) << r.err.substr(0, 2000);
        const Json error = error_of(r);
        EXPECT_EQ(error["code"], "UNAVAILABLE");
        EXPECT_EQ(error["message"], "the answer is unexpectedly large");
        EXPECT_EQ(error["retryable"], false);
        EXPECT_EQ(r.out, "");
    }
};

// One page of 21 million empty objects is a 63 MB answer, under the cap of
// bodies, that would take gigabytes once read. Reading stops at two million
// values: the answer is too large, at once and for good.
TEST_F(LimitsTest, AnAnswerOfMillionsOfValuesIsRefused) {
    server.on_tool("products_list", page_of_empty_objects(21'000'000));
    // The plain build, where there is one, is the faster of the two.
    const std::string plain = plain_binary();
    const RunResult r = run_within(1024, {"products", "list"}, {}, "", plain.empty() ? qiv_binary() : plain);
    expect_answer_too_large(r);
    EXPECT_EQ(server.tool_calls("products_list").size(), 1u);
}

// Memory runs out while an answer within every bound (1.9 million empty
// objects, some 200 MB once read) is read, walked or written, at one point
// after another as the bound grows: every run ends with an error of its own
// (LOCAL "out of memory" once the program runs) or succeeds, never with an
// abort from freeing the half-built value. The bounds go up in steps of 16
// MiB, taken by two tests in turn.
class OutOfMemoryTest : public LimitsTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OutOfMemoryTest, RunningOutOfMemoryEndsWithTheLocalError) {
    const std::string binary = plain_binary();
    if (binary.empty()) {
        GTEST_SKIP() << "AddressSanitizer's allocator never fails an allocation: when memory runs out it ends "
                        "the process itself, so this needs a build without it (QIV_PLAIN_BINARY)";
    }
    server.on_tool("products_list", page_of_empty_objects(1'900'000));
    int out_of_memory = 0;
    bool succeeded = false;
    for (std::size_t mib = GetParam(); mib <= 1024 && !succeeded; mib += 32) {
        SCOPED_TRACE(std::to_string(mib) + " MiB");
        const RunResult r = run_within(mib, {"products", "list"}, {}, "", binary);
        ASSERT_FALSE(r.timed_out);
        ASSERT_LT(r.exit_code, 128) << r.err.substr(0, 2000);
        if (r.exit_code == 0) {
            succeeded = true;
            continue;
        }
        // Whatever failed (at the lowest bounds, loading the HTTP library),
        // the run says so in its own words.
        const Json envelope = parse_json(r.err);
        ASSERT_TRUE(envelope.is_object() && envelope.contains("error")) << r.err.substr(0, 2000);
        const Json& error = envelope["error"];
        if (error["message"] == "out of memory") {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(error["code"], "LOCAL");
            ++out_of_memory;
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(out_of_memory, 0);
}

INSTANTIATE_TEST_SUITE_P(FirstBound, OutOfMemoryTest, ::testing::Values(64, 80));

// Sixty pages of one fat product each would take half a gigabyte or more
// gathered whole. A walk holds no more than one answer may, and the page
// that passes it is refused before the memory runs out:
// - a hundred thousand empty objects in each: the twentieth page passes two
//   million values together with the pages before it (each holds 100,006
//   values, and its answer 4 more), and is refused while it is read;
// - a 10 MB description in each, few values: the seventh page passes the
//   64 MiB of text one answer's body may carry.
struct FatPages {
    const char* name;
    std::string (*fat_member)();
    std::size_t pages_read;
};

void PrintTo(const FatPages& c, std::ostream* out) { *out << c.name; }

class FatPagesTest : public LimitsTest, public ::testing::WithParamInterface<FatPages> {};

TEST_P(FatPagesTest, AWalkHoldsNoMoreThanOneAnswer) {
    const std::string binary = plain_binary();
    if (binary.empty()) GTEST_SKIP() << "needs a build without AddressSanitizer (QIV_PLAIN_BINARY)";
    const FatPages& c = GetParam();
    constexpr std::size_t page_count = 60;
    const std::string fat_member = c.fat_member();
    std::vector<ToolAnswer> pages;
    for (std::size_t n = 0; n < page_count; ++n) {
        std::string item = R"({"id":"p)" + std::to_string(n) + R"(",)";
        item.reserve(item.size() + fat_member.size() + 1);
        item += fat_member;
        item += "}";
        pages.push_back(page_answer(item, cursor_after(n, n + 1 == page_count)));
    }
    server.on_tool("products_list", std::move(pages));
    const RunResult r = run_within(walk_memory_mib, {"products", "list", "--all"}, {}, "", binary);
    EXPECT_FALSE(r.timed_out);
    expect_answer_too_large(r);
    EXPECT_EQ(server.tool_calls("products_list").size(), c.pages_read);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FatPagesTest,
    ::testing::Values(FatPages{"values", [] { return R"("bulk":[)" + empty_objects(100'000) + "]"; }, 20},
                      FatPages{"text", [] { return R"("description":")" + std::string(10'000'000, 'x') + "\""; }, 7}));

// A member looked up by name is searched for in the whole team list, here
// fifty pages of 200 members whose first member holds a hundred thousand
// empty objects: gathered whole, more memory than the run has. The lookup
// keeps only what matches, so it finds the member on the last page, or tells
// that the walk stopped at its cap.
TEST_F(LimitsTest, ALookupHoldsOnePageAtATime) {
    const std::string binary = plain_binary();
    if (binary.empty()) GTEST_SKIP() << "needs a build without AddressSanitizer (QIV_PLAIN_BINARY)";
    const std::string bulk = empty_objects(100'000);
    constexpr std::size_t page_count = 50;
    const auto team_pages = [&](bool with_zed) {
        std::vector<ToolAnswer> pages;
        for (std::size_t n = 0; n < page_count; ++n) {
            std::string items;
            for (std::size_t i = n * 200; i < (n + 1) * 200; ++i) {
                if (!items.empty()) items += ',';
                const std::string id = std::to_string(i);
                if (with_zed && i == page_count * 200 - 1) {
                    items += R"({"id":"m-zed","name":"Zed"})";
                } else if (i == n * 200) {
                    items += R"({"id":"m)" + id + R"(","name":"member )" + id + R"(","bulk":[)" + bulk + "]}";
                } else {
                    items += R"({"id":"m)" + id + R"(","name":"member )" + id + R"("})";
                }
            }
            // Without Zed the last page offers more: the walk stops at its cap.
            pages.push_back(page_answer(items, cursor_after(n, with_zed && n + 1 == page_count)));
        }
        return pages;
    };
    const std::vector<std::string> args = {"obligations", "list", "--owner", "zed"};

    server.on_tool("team_list", team_pages(true));
    server.on_tool("obligations_list", ToolAnswer::structured(Json{{"data", Json::array()}, {"next_cursor", nullptr}}));
    const RunResult found = run_within(lookup_memory_mib, args, {}, "", binary);
    EXPECT_FALSE(found.timed_out);
    EXPECT_EQ(found.exit_code, 0) << found.err.substr(0, 2000);
    EXPECT_EQ(server.tool_calls("team_list").size(), page_count);
    EXPECT_EQ(arguments_of("obligations_list")["owner_id"], "m-zed");

    server.clear();
    server.on_tool("team_list", team_pages(false));
    const RunResult missing = run_within(lookup_memory_mib, args, {}, "", binary);
    EXPECT_FALSE(missing.timed_out);
    EXPECT_EQ(missing.exit_code, 5) << missing.err.substr(0, 2000);
    EXPECT_EQ(error_of(missing)["message"], "no team member called `zed` among the first 10,000; use its id");
    EXPECT_EQ(server.tool_calls("team_list").size(), page_count);
    EXPECT_TRUE(server.tool_calls("obligations_list").empty());
}

// Files and standard input are read up to 64 MiB: an endless one ends the
// run at once with a usage error, within a memory bound.
struct EndlessInput {
    const char* name;
    std::vector<std::string> args;
    std::string feed;
    std::string message;
};

void PrintTo(const EndlessInput& c, std::ostream* out) { *out << c.name; }

class EndlessInputTest : public LimitsTest, public ::testing::WithParamInterface<EndlessInput> {};

TEST_P(EndlessInputTest, EndlessFilesAndStreamsAreRefused) {
    const EndlessInput& c = GetParam();
    const RunResult r = run_within(sanitized ? 1024 : 512, c.args, {}, c.feed);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 2) << r.err.substr(0, 2000);
    EXPECT_EQ(error_of(r)["message"], c.message);
    EXPECT_EQ(error_of(r)["code"], "USAGE");
    EXPECT_TRUE(server.tool_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EndlessInputTest,
    ::testing::Values(EndlessInput{"--input @file", {"tool", "call", "x", "--input", "@/dev/zero"}, "",
                                   "cannot read /dev/zero: the file is too large"},
                      EndlessInput{"--input file", {"tool", "call", "x", "--input", "/dev/zero"}, "",
                                   "cannot read /dev/zero: the file is too large"},
                      EndlessInput{"a text flag", {"products", "create", "--name", "P", "--description", "@/dev/zero"},
                                   "", "cannot read /dev/zero: the file is too large"},
                      EndlessInput{"--input -", {"tool", "call", "x", "--input", "-"}, "yes",
                                   "cannot read stdin: standard input is too large"},
                      EndlessInput{"a text flag from -", {"products", "create", "--name", "P", "--description", "-"},
                                   "yes", "cannot read stdin: standard input is too large"}));

// A raw control byte in an answer makes it unreadable wherever it stands,
// and so does a raw NUL after a whole value.
class RawControlByteTest : public LimitsTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    void expect_unreadable(const ToolAnswer& answer) {
        server.on_tool("products_list", answer);
        const RunResult r = run({"--json", "products", "list"});
        EXPECT_EQ(r.exit_code, 8) << r.err;
        EXPECT_EQ(error_of(r)["message"], "unreadable response: the answer is not JSON");
        EXPECT_EQ(r.out, "");
    }
};

// \x1e after `GetParam()` bytes of a name.
TEST_P(RawControlByteTest, RawControlBytesMakeAnAnswerUnreadable) {
    const std::string name = std::string(GetParam(), 'a') + "\x1e" + "bc";
    expect_unreadable(ToolAnswer::raw(Answer::text(R"({"jsonrpc":"2.0","id":1,"result":{"structuredContent":{"data":[)"
                                                   R"({"id":"p1","name":")" + name + R"("}],"next_cursor":null}}})",
                                                   200, "application/json")));
}

INSTANTIATE_TEST_SUITE_P(At, RawControlByteTest, ::testing::Values(13, 14, 15, 16, 17, 31, 32, 40));

TEST_F(RawControlByteTest, ARawNulAfterTheValueMakesAnAnswerUnreadable) {
    expect_unreadable(ToolAnswer::raw(Answer::text(std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                                               "\0{\"garbage", 46),
                                                   200, "application/json")));
}

}  // namespace
}  // namespace qiv::test
