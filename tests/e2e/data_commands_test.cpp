// The data commands through the built binary against the fake server, signed
// in: company, context, dashboard, team, products, storylines and timeline,
// in JSON mode and as text at a terminal; paging with --all; the version
// confirmation; and the faults that must stop a command before it sends.
#include <gtest/gtest.h>

#include "platform/icu_api.hpp"
#include "signed_in.hpp"

namespace qiv::test {
namespace {

constexpr const char* product_uuid = "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10";

const Json products_page = {
    {"data",
     {{{"id", "p-acme"}, {"slug", "acme-app"}, {"name", "Acme App"}, {"stage", "GROWTH"}},
      {{"id", "p-farm"}, {"slug", "farm"}, {"name", "Farm Link"}, {"stage", "IDEA"}}}},
    {"next_cursor", nullptr},
};

class DataCommandsTest : public SignedInTest {
protected:
    // Every test starts with `products_list` answering `products_page`, so a product named by slug
    // or name resolves without setup of its own; tests that page through products register their
    // own answers for it.
    DataCommandsTest() { server.on_tool("products_list", ToolAnswer::structured(products_page)); }
};

TEST_F(DataCommandsTest, Company) {
    // `profile` is a nested object and `team_size` a number, so the terminal check below shows how
    // each kind of value is rendered in the key/value layout.
    const Json profile = {{"profile", {{"name", "Acme Ltd"}, {"mission", "We feed Lagos"}, {"version", 3}}}, {"team_size", 12}};
    server.on_tool("company_get", ToolAnswer::structured(profile));
    RunResult json = run({"company", "get"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out), profile);
    // The key comes from the signed-in profile that `SignedInTest` writes, and it is sent as a
    // bearer token.
    EXPECT_EQ(server.tool_calls("company_get")[0].header("Authorization"), "Bearer qiv_data_key");

    // Keys are padded to the longest key plus two spaces: `team_size` has 9 characters, so
    // `profile` (7) is followed by 4 spaces.
    EXPECT_EQ(at_terminal({"company", "get"}), "profile    Acme Ltd\nteam_size  12\n");

    server.on_tool("company_update", ToolAnswer::structured({{"ok", true}, {"version", 4}}));
    RunOptions with_stdin;
    with_stdin.stdin_text = "Feed every city\n";
    // `mission=-` takes the value from standard input, newline included, and `team_size=+13` is
    // sent as the integer 13; `--version 3` travels beside the patch, not inside it.
    RunResult update = run({"company", "update", "--set", "mission=-", "--set", "team_size=+13", "--version", "3"}, with_stdin);
    ASSERT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(parse_json(update.out), Json({{"ok", true}, {"version", 4}}));
    EXPECT_EQ(server.tool_calls("company_update")[0].tool_arguments(),
              Json({{"patch", {{"mission", "Feed every city\n"}, {"team_size", 13}}}, {"version", 3}}));

    // With neither `--set` nor `--input` the command stops with exit 2 before any call, which is
    // why `company_update` still has one call.
    RunResult nothing = run({"company", "update"});
    EXPECT_EQ(nothing.exit_code, 2);
    EXPECT_EQ(error_of(nothing)["message"], "nothing to change: pass --set FIELD=VALUE or --input");
    EXPECT_EQ(server.tool_calls("company_update").size(), 1u);
}

TEST_F(DataCommandsTest, Context) {
    server.on_tool("context_get", ToolAnswer::structured({{"markdown", "# Acme\n\nWe feed Lagos."}}));
    // `ACME-APP` differs from the slug `acme-app` only in case, yet it resolves to `p-acme`, and
    // the lookup costs a `products_list` call (limit 200) before `context_get`.
    RunResult json = run({"context", "get", "--product", "ACME-APP"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out), Json({{"markdown", "# Acme\n\nWe feed Lagos."}}));
    EXPECT_EQ(tools(), (std::vector<std::string>{"products_list", "context_get"}));
    EXPECT_EQ(server.tool_calls("context_get")[0].tool_arguments(), Json({{"product_id", "p-acme"}}));
    EXPECT_EQ(server.tool_calls("products_list")[0].tool_arguments(), Json({{"limit", 200}}));

    // Without `--product`, text mode prints the markdown itself followed by a newline, not a
    // key/value table.
    EXPECT_EQ(at_terminal({"context", "get"}), "# Acme\n\nWe feed Lagos.\n");

    server.on_tool("context_search", ToolAnswer::structured({{"data", {{{"title", "Mission"}, {"id", "f1"}}}}}));
    // Several search words are joined with single spaces into the one `q` argument.
    EXPECT_EQ(at_terminal({"context", "search", "feed", "Lagos"}), "TITLE    ID\nMission  f1\n");
    EXPECT_EQ(server.tool_calls("context_search")[0].tool_arguments(), Json({{"q", "feed Lagos"}}));

    // Missing search terms are a usage error (exit 2).
    RunResult none = run({"context", "search"});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(error_of(none)["message"], "give search terms");
}

TEST_F(DataCommandsTest, Dashboard) {
    server.on_tool("dashboard_get", ToolAnswer::structured({{"due_soon", 2}, {"drafts", 5}}));
    RunResult dashboard = run({"dashboard"});
    ASSERT_EQ(dashboard.exit_code, 0) << dashboard.err;
    EXPECT_EQ(parse_json(dashboard.out), Json({{"due_soon", 2}, {"drafts", 5}}));
    // A command with no options still sends an empty arguments object.
    EXPECT_EQ(server.tool_calls("dashboard_get")[0].tool_arguments(), Json::object());
    // The rows come out in key order, `drafts` before `due_soon`.
    EXPECT_EQ(at_terminal({"dashboard"}), "drafts    5\ndue_soon  2\n");
}

TEST_F(DataCommandsTest, TeamListsEveryPage) {
    const ToolAnswer first = ToolAnswer::structured(
        {{"data", {{{"name", "Ada"}, {"email", "ada@acme.test"}, {"role", "OWNER"}}}}, {"next_cursor", "t2"}});
    const ToolAnswer second = ToolAnswer::structured(
        {{"data", {{{"name", "Sam"}, {"email", "sam@acme.test"}, {"role", "EDITOR"}}}}, {"next_cursor", nullptr}});
    // The two answers are given in turn, the first carrying cursor `t2` and the second ending the
    // walk with a null cursor.
    server.on_tool("team_list", std::vector<ToolAnswer>{first, second});
    RunResult json = run({"team", "list", "--all"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const Json all = parse_json(json.out);
    // Under `--all` the pages are merged into one `data` list, with `total` counting every item
    // and `next_cursor` null.
    EXPECT_EQ(all["total"], 2);
    EXPECT_EQ(all["next_cursor"], nullptr);
    EXPECT_EQ(all["data"][1]["name"], "Sam");
    const auto calls = server.tool_calls("team_list");
    ASSERT_EQ(calls.size(), 2u);
    // Follow-up pages ask for 200 items and pass the cursor the previous page returned.
    EXPECT_EQ(calls[1].tool_arguments(), Json({{"limit", 200}, {"cursor", "t2"}}));

    // Emptying the log makes index 0 below refer to this run's call.
    server.clear();
    server.on_tool("team_list", first);
    // Limited to one row while the server still has a cursor, the table is followed by a line
    // naming the cursor and `--all`.
    EXPECT_EQ(at_terminal({"team", "list", "--limit", "1"}),
              "NAME  ROLE   EMAIL\nAda   OWNER  ada@acme.test\n\xE2\x80\xA6 more: pass --cursor t2 or --all\n");
    EXPECT_EQ(server.tool_calls("team_list")[0].tool_arguments(), Json({{"limit", 1}}));
}

TEST_F(DataCommandsTest, ProductsListAllOverSeveralPages) {
    // `page` builds `count` items with ids numbered from `first`, so the pages below hold p0–p199,
    // p200–p399 and p400–p416.
    auto page = [](int first, int count, Json cursor) {
        Json items = Json::array();
        for (int i = first; i < first + count; ++i) items.push_back({{"id", "p" + std::to_string(i)}, {"name", "P" + std::to_string(i)}});
        return ToolAnswer::structured({{"data", std::move(items)}, {"next_cursor", std::move(cursor)}});
    };
    // Three pages of 200, 200 and 17 give 417 items, the last being `p416`.
    server.on_tool("products_list", std::vector<ToolAnswer>{page(0, 200, "c1"), page(200, 200, "c2"), page(400, 17, nullptr)});
    RunResult r = run({"--json", "products", "list", "--all", "--limit", "5"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json all = parse_json(r.out);
    EXPECT_EQ(all["total"], 417);
    ASSERT_EQ(all["data"].size(), 417u);
    EXPECT_EQ(all["data"][416]["id"], "p416");
    EXPECT_EQ(all["next_cursor"], nullptr);
    const auto calls = server.tool_calls("products_list");
    ASSERT_EQ(calls.size(), 3u);
    // `--limit 5` does not shape the walk under `--all`: every page is requested with limit 200.
    EXPECT_EQ(calls[0].tool_arguments(), Json({{"limit", 200}}));
    EXPECT_EQ(calls[2].tool_arguments(), Json({{"limit", 200}, {"cursor", "c2"}}));
    // With the discovery document cached, the pages are all the requests.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(DataCommandsTest, ARepeatedCursorFailsTheWalk) {
    // Every answer repeats the cursor `same`, so the second page hands back the cursor already
    // followed, and the walk stops there after two calls.
    server.on_tool("products_list", ToolAnswer::structured({{"data", {{{"id", "p1"}}}}, {"next_cursor", "same"}}));
    RunResult r = run({"products", "list", "--all"});
    EXPECT_EQ(r.exit_code, 8);
    // Nothing is printed from the pages already fetched; the failure is reported with exit 8 and
    // marked retryable.
    EXPECT_EQ(r.out, "");
    const Json error = error_of(r);
    EXPECT_EQ(error["code"], "UNAVAILABLE");
    EXPECT_EQ(error["message"], "the server repeated the page cursor `same`");
    EXPECT_EQ(error["retryable"], true);
    EXPECT_EQ(server.tool_calls("products_list").size(), 2u);
}

TEST_F(DataCommandsTest, ProductsAtATerminalAndByReference) {
    // The NAME column is the width of `Farm Link` (9) plus two spaces.
    EXPECT_EQ(at_terminal({"products", "list"}), "NAME       STAGE   ID\nAcme App   GROWTH  p-acme\nFarm Link  IDEA    p-farm\n");

    server.on_tool("product_get", ToolAnswer::structured({{"id", "p-farm"}, {"name", "Farm Link"}, {"version", 2}}));
    // A lookup by name ignores case: `farm link` matches `Farm Link` and sends its id `p-farm`.
    RunResult json = run({"products", "get", "farm link"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out)["name"], "Farm Link");
    EXPECT_EQ(server.tool_calls("product_get")[0].tool_arguments(), Json({{"id", "p-farm"}}));

    server.clear();
    RunResult by_id = run({"products", "get", product_uuid});
    ASSERT_EQ(by_id.exit_code, 0) << by_id.err;
    // After the log is emptied, the only tool named is `product_get`.
    EXPECT_EQ(tools(), std::vector<std::string>{"product_get"});  // a UUID needs no lookup

    // An unknown reference exits 5 with a pointer to the listing command, and the archive tool is
    // never called.
    RunResult unknown = run_tty({"products", "archive", "nope"});
    EXPECT_EQ(unknown.exit_code, 5);
    EXPECT_EQ(normalize_newlines(unknown.tty), "error: no product called `nope`\n  see `qiv products list`\n");
    EXPECT_TRUE(server.tool_calls("product_archive").empty());
}

// ICU is loaded only when a text outside ASCII needs its case changed: a
// table of ASCII columns and a lookup by an ASCII name start without it.
TEST_F(DataCommandsTest, IcuIsLoadedOnlyForTextOutsideAscii) {
    RunOptions traced;
    // `LD_DEBUG=files` makes the glibc loader report each shared object it opens on standard
    // error, which `loads_icu` searches for `libicuuc.so`.
    traced.env["LD_DEBUG"] = "files";
    const auto loads_icu = [](const std::string& trace) { return trace.find("file=libicuuc.so") != std::string::npos; };
    const RunResult table = run_tty({"products", "list"}, traced);
    EXPECT_EQ(table.exit_code, 0);
    EXPECT_NE(table.tty.find("Farm Link  IDEA"), std::string::npos);
    EXPECT_FALSE(loads_icu(table.tty));

    server.on_tool("product_get", ToolAnswer::structured({{"id", "p-farm"}, {"name", "Farm Link"}}));
    // An upper-case ASCII name is still matched to `Farm Link` without ICU being loaded.
    const RunResult ascii = run({"products", "get", "FARM LINK"}, traced);
    EXPECT_EQ(ascii.exit_code, 0);
    EXPECT_FALSE(loads_icu(ascii.err));

    // A name with a byte outside ASCII matches no product (exit 5), but ICU must be loaded to
    // compare it.
    const RunResult accented = run({"products", "get", "F\xC3\x89RME"}, traced);
    EXPECT_EQ(accented.exit_code, 5);
    EXPECT_TRUE(loads_icu(accented.err));
}

// Where a library can't be loaded (here an empty file is found first under
// its name), a command fails before it sends anything, and the hint names the
// package of the library that is missing: libcurl's, or that of a library
// libcurl loads in turn (never libcurl's, which is installed then); ICU's,
// where no release of it can be loaded; the keyring's.
struct HiddenLibrary {
    std::string file;  // found empty
    std::vector<std::string> args;
    bool in_keyring;      // the key kept in the keyring, a session bus known
    std::string loading;  // what "can't load {}" names
    std::string package;  // named in the hint
};

// This gives googletest a short label for each row in its failure output: the hidden file's name.
void PrintTo(const HiddenLibrary& c, std::ostream* out) { *out << c.file; }

class HiddenLibraryTest : public DataCommandsTest, public ::testing::WithParamInterface<HiddenLibrary> {};

TEST_P(HiddenLibraryTest, AMissingLibraryNamesThePackageToInstall) {
    const HiddenLibrary& c = GetParam();
    // ICU is looked for under every release; the package named is the
    // build's.
    const bool icu = c.loading == "ICU";
    // For ICU the message names the range of releases searched; for the others it gives the empty
    // file's path and the loader's `file too short`.
    const std::string message =
        icu ? "can't load ICU: none of " + icu_library_name(icu_oldest_major) + " to " +
                  icu_library_name(icu_newest_major) + " is installed"
            : "can't load " + c.loading + ": " + (scratch_dir() / c.file).string() + ": file too short";
    // `QIV_API_KEY` is offered as an alternative only when the key lives in the keyring.
    const std::string hint = "install it with: apt install " + c.package + (c.in_keyring ? ", or set QIV_API_KEY" : "");
    // The empty file sits in the folder that `LD_LIBRARY_PATH` puts first, so the loader finds it
    // before the real library.
    write_file(scratch_dir() / c.file, "");
    RunOptions hidden;
    hidden.env["LD_LIBRARY_PATH"] = scratch_dir().string();
    // For the keyring rows the profile's storage is `keychain` and the credentials file is empty,
    // so running the command needs libsecret.
    if (c.in_keyring) {
        Json config = signed_in_config(server, {"acme"});
        config["profiles"][account_on(server, "acme")]["storage"] = "keychain";
        write_config(config);
        write_credentials(Json::object());
        hidden.env["QIV_NO_KEYCHAIN"] = std::nullopt;
        // The session bus address points at a path in the scratch folder that the test never
        // creates.
        hidden.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (scratch_dir() / "no-bus").string();
    }

    const RunResult json = run(c.args, hidden);
    EXPECT_EQ(json.exit_code, 1) << json.err;
    // The whole error object is compared, so an extra or missing field fails the row.
    EXPECT_EQ(error_of(json), Json({{"code", "LOCAL"},
                                    {"exit_code", 1},
                                    {"hint", hint},
                                    {"message", message},
                                    {"retry_after_ms", nullptr},
                                    {"retryable", false}}));
    // The products are listed before a name outside ASCII is compared.
    if (!icu) {
        // In the ICU row the products are fetched first, so requests are expected only in the
        // other rows.
        EXPECT_TRUE(server.requests().empty());
    }

    // At a terminal, the hint under the message (shown for one row: every
    // row's error is rendered alike).
    if (c.file == "libcurl.so.4") {
        // The terminal form is checked on the libcurl row alone.
        const RunResult tty = run_tty(c.args, hidden);
        EXPECT_EQ(tty.exit_code, 1);
        EXPECT_EQ(normalize_newlines(tty.tty), "error: " + message + "\n  " + hint + "\n");
        EXPECT_TRUE(server.requests().empty());
    }
}

// For libcrypto and libssl the failure surfaces while loading libcurl, so `loading` says libcurl
// while `package` names the package for the library that is actually missing.
INSTANTIATE_TEST_SUITE_P(
    Libraries, HiddenLibraryTest,
    ::testing::Values(
        HiddenLibrary{"libcurl.so.4", {"products", "list"}, false, "libcurl", "libcurl4"},
        HiddenLibrary{"libcrypto.so.3", {"products", "list"}, false, "libcurl", "libssl3"},
        HiddenLibrary{"libssl.so.3", {"products", "list"}, false, "libcurl", "libssl3"},
        HiddenLibrary{icu_library_name(U_ICU_VERSION_MAJOR_NUM), {"products", "get", "F\xC3\x89RME"}, false, "ICU",
                      "libicu" + std::to_string(U_ICU_VERSION_MAJOR_NUM)},
        HiddenLibrary{"libsecret-1.so.0", {"products", "list"}, true, "libsecret", "libsecret-1-0"},
        HiddenLibrary{"libglib-2.0.so.0", {"products", "list"}, true, "libsecret", "libglib2.0-0"}));

// A sign-out that can't revoke the key because libcurl can't be loaded still
// forgets it here, and its note names the package to install.
TEST_F(DataCommandsTest, ASignOutWithoutLibcurlNamesThePackageToInstall) {
    write_file(scratch_dir() / "libcurl.so.4", "");
    RunOptions without_curl;
    without_curl.env["LD_LIBRARY_PATH"] = scratch_dir().string();
    // Logout still exits 0 with libcurl unloadable: it forgets the key locally and reports that
    // revocation failed.
    const RunResult tty = run_tty({"logout"}, without_curl);
    EXPECT_EQ(tty.exit_code, 0) << tty.tty;
    EXPECT_EQ(normalize_newlines(tty.tty),
              "Couldn't revoke the key on the server: can't load libcurl: " + (scratch_dir() / "libcurl.so.4").string() +
                  ": file too short\n"
                  "  install it with: apt install libcurl4\n"
                  "Logged out of Acme on this machine. The key wasn't revoked on the server; revoke it in Settings "
                  "\xE2\x80\xBA Agents & CLI.\n"
                  "logged_out  yes\n"
                  "profile     " + account_on(server, "acme") + "\n"
                  "revoked     no\n");
    // The credentials are emptied even though nothing reached the server.
    EXPECT_EQ(read_credentials(), Json::object());
    EXPECT_TRUE(server.requests().empty());
}

// With the discovery document cached, a reference given as a UUID needs no
// lookup: the command's own call is the one request it makes.
struct UuidReference {
    std::vector<std::string> args;
    const char* tool;
    Json arguments;
};

void PrintTo(const UuidReference& c, std::ostream* out) { *out << c.tool; }

class UuidReferenceTest : public DataCommandsTest, public ::testing::WithParamInterface<UuidReference> {};

TEST_P(UuidReferenceTest, AUuidReferenceMakesOneRequest) {
    const UuidReference& c = GetParam();
    server.on_tool(c.tool, ToolAnswer::structured({{"ok", true}}));
    RunResult r = run(c.args);
    ASSERT_EQ(r.exit_code, 0) << c.tool << ": " << r.err;
    const auto requests = server.requests();
    // Exactly one request means no `products_list` lookup was made.
    ASSERT_EQ(requests.size(), 1u) << c.tool;
    EXPECT_EQ(requests[0].tool(), c.tool);
    EXPECT_EQ(requests[0].tool_arguments(), c.arguments) << c.tool;
}

// A `std::string` copy of the UUID, used in the argument lists and expected JSON below.
const std::string uuid = product_uuid;

INSTANTIATE_TEST_SUITE_P(
    Commands, UuidReferenceTest,
    ::testing::Values(
        UuidReference{{"products", "get", uuid}, "product_get", {{"id", uuid}}},
        UuidReference{{"products", "get", "6F1C1B2E6A474C539A8E0D5D1C7F2A10"}, "product_get",
                      {{"id", "6F1C1B2E6A474C539A8E0D5D1C7F2A10"}}},
        UuidReference{{"products", "archive", uuid}, "product_archive", {{"id", uuid}}},
        UuidReference{{"products", "update", uuid, "--name", "Acme Two", "--version", "3"}, "product_update",
                      {{"id", uuid}, {"name", "Acme Two"}, {"version", 3}}},
        UuidReference{{"storylines", "list", "--product", uuid}, "storylines_list", {{"product_id", uuid}}},
        UuidReference{{"timeline", "list", "--product", uuid}, "timeline_list", {{"product_id", uuid}}},
        UuidReference{{"context", "get", "--product", uuid}, "context_get", {{"product_id", uuid}}}));

TEST_F(DataCommandsTest, VersionConfirmedAtATerminalRefusedWithout) {
    // `product_get` reports version 12, which the confirmation prompt shows; the update's answer
    // then reports 13.
    server.on_tool("product_get", ToolAnswer::structured({{"id", "p-acme"}, {"version", 12}}));
    server.on_tool("product_update", ToolAnswer::structured({{"id", "p-acme"}, {"name", "Acme Two"}, {"version", 13}}));

    TtyOptions tty;
    // Each pair is a prompt to wait for and the text typed once it appears.
    tty.input = {{"[y/N] ", "y\n"}};
    const std::string shown = at_terminal({"products", "update", "acme-app", "--name", "Acme Two"}, tty);
    EXPECT_NE(shown.find("Update the current version (12), overwriting any change made since you last looked? [y/N] y\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("version  13\n"), std::string::npos) << shown;
    const auto updates = server.tool_calls("product_update");
    ASSERT_EQ(updates.size(), 1u);
    // The version sent is the 12 that was read and confirmed, not anything chosen by the user.
    EXPECT_EQ(updates[0].tool_arguments(), Json({{"id", "p-acme"}, {"name", "Acme Two"}, {"version", 12}}));

    // Without a terminal there is no prompt: the command exits 2 and names the current version,
    // and no second update is sent.
    RunResult refused = run({"products", "update", "acme-app", "--name", "Acme Three"});
    EXPECT_EQ(refused.exit_code, 2);
    const Json error = error_of(refused);
    EXPECT_EQ(error["message"], "pass --version (the current version is 12)");
    EXPECT_EQ(error["hint"], "versions stop you overwriting someone else's edit");
    EXPECT_EQ(refused.err.find("[y/N]"), std::string::npos);
    EXPECT_EQ(server.tool_calls("product_update").size(), 1u);
}

TEST_F(DataCommandsTest, StandardInputOnceBeforeAnyCall) {
    RunOptions with_stdin;
    with_stdin.stdin_text = "Only once";
    // Two options take `-`, and the second is refused with exit 2 before any tool call, including
    // the product lookup.
    RunResult r = run({"products", "update", "acme-app", "--description", "-", "--traction", "-", "--version", "1"},
                      with_stdin);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(error_of(r)["message"], "standard input can be read only once (already read for --description)");
    EXPECT_TRUE(server.tool_calls().empty());
}

TEST_F(DataCommandsTest, Storylines) {
    server.on_tool("storylines_list",
                   ToolAnswer::structured({{"data", {{{"id", "s1"}, {"name", "Impact"}, {"audience", "SOCIAL_IMPACT"}}}},
                                           {"next_cursor", nullptr}}));
    RunResult json = run({"storylines", "list", "--product", product_uuid});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out)["data"][0]["id"], "s1");
    // Given a UUID, only `storylines_list` is called.
    EXPECT_EQ(tools(), std::vector<std::string>{"storylines_list"});
    EXPECT_EQ(at_terminal({"storylines", "list", "--product", "farm"}), "NAME    ID\nImpact  s1\n");
    // Index 1 is the second run's call; `farm` resolved by slug to `p-farm`.
    EXPECT_EQ(server.tool_calls("storylines_list")[1].tool_arguments(), Json({{"product_id", "p-farm"}}));

    server.on_tool("storyline_create", ToolAnswer::structured({{"id", "s2"}, {"name", "Tech"}}));
    // `tech-innovation` is sent as `TECH_INNOVATION`, and each repeated `--message` is added to
    // `key_messages` in the order given.
    RunResult create = run({"storylines", "create", "--product", "acme-app", "--name", "Tech", "--audience",
                            "tech-innovation", "--message", "fast", "--message", "safe"});
    ASSERT_EQ(create.exit_code, 0) << create.err;
    EXPECT_EQ(server.tool_calls("storyline_create")[0].tool_arguments(),
              Json({{"name", "Tech"}, {"audience", "TECH_INNOVATION"}, {"key_messages", {"fast", "safe"}},
                    {"product_id", "p-acme"}}));

    server.on_tool("storyline_delete", ToolAnswer::structured({{"deleted", true}, {"id", "s2"}}));
    // The delete result is shown as a key/value table, with `true` rendered as `yes`.
    EXPECT_EQ(at_terminal({"storylines", "delete", "s2"}), "deleted  yes\nid       s2\n");
}

TEST_F(DataCommandsTest, Timeline) {
    server.on_tool("timeline_add", ToolAnswer::structured({{"id", "e1"}, {"title", "Launch"}}));
    RunOptions with_stdin;
    with_stdin.stdin_text = "We launched.\n";
    // `product-launch` is upper-cased but keeps its hyphen, `--date` is sent as `occurred_on`, and
    // `Orders=12,400` is split at `=` into label and value with the comma kept.
    RunResult add = run({"timeline", "add", "--product", "acme-app", "--category", "product-launch", "--title", "Launch",
                         "--date", "2024-05-01", "--metric", "Orders=12,400", "--content", "-"},
                        with_stdin);
    ASSERT_EQ(add.exit_code, 0) << add.err;
    EXPECT_EQ(parse_json(add.out), Json({{"id", "e1"}, {"title", "Launch"}}));
    EXPECT_EQ(server.tool_calls("timeline_add")[0].tool_arguments(),
              Json({{"product_id", "p-acme"}, {"category", "PRODUCT-LAUNCH"}, {"title", "Launch"},
                    {"occurred_on", "2024-05-01"}, {"metrics", {{{"label", "Orders"}, {"value", "12,400"}}}},
                    {"content", "We launched.\n"}}));

    server.on_tool("timeline_list",
                   ToolAnswer::structured({{"data", {{{"id", "e1"}, {"title", "Launch"}, {"occurred_on", "2024-05-01"}}}},
                                           {"next_cursor", "e2"}}));
    // A list by UUID with a further cursor ends with the same "more" line that team listing uses.
    EXPECT_EQ(at_terminal({"timeline", "list", "--product", product_uuid}),
              "TITLE   OCCURRED ON  ID\nLaunch  2024-05-01   e1\n\xE2\x80\xA6 more: pass --cursor e2 or --all\n");

    // A tool error `NOT_FOUND` gives exit 5 and passes the server's message through unchanged.
    server.on_tool("timeline_delete", ToolAnswer::tool_error("NOT_FOUND", "no event e9"));
    RunResult gone = run({"timeline", "delete", "e9"});
    EXPECT_EQ(gone.exit_code, 5);
    EXPECT_EQ(error_of(gone)["message"], "no event e9");
}

}  // namespace
}  // namespace qiv::test
