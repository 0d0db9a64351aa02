// The data commands of funding, obligations, applications, questions,
// answers, reviews and memory, and `open` and `tool`, through the built
// binary against the fake server: the tool and arguments each sends, its
// output in JSON mode and as text at a terminal, and its own refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "signed_in.hpp"

namespace qiv::test {
namespace {

// One page of three members with no next cursor; the commands that take member names in these
// tests resolve each name or email against these records to its m- id.
const Json team_page = {
    {"data",
     {{{"id", "m-ada"}, {"name", "Ada Obi"}, {"email", "ada@acme.test"}, {"role", "OWNER"}},
      {{"id", "m-sam"}, {"name", "Sam Lee"}, {"email", "sam@acme.test"}, {"role", "EDITOR"}},
      {{"id", "m-ben"}, {"name", "Ben Ade"}, {"email", "ben@acme.test"}, {"role", "VIEWER"}}}},
    {"next_cursor", nullptr},
};

class DataFamiliesTest : public SignedInTest {
protected:
    // Registered in the constructor, so every test answers team_list with that page without
    // setting it up again; tests that expect a lookup count these calls through tools().
    DataFamiliesTest() { server.on_tool("team_list", ToolAnswer::structured(team_page)); }
};

// A stand-in for the desktop's opener that notes each start, one line each:
// its number of arguments, a bar, and its first argument.
class OpenTest : public DataFamiliesTest {
protected:
    // The notes file lives in the scratch folder and the stub appends to it, so launches add up
    // over a test and starts(n) counts every launch since the fixture was built.
    OpenTest() : starts_(scratch_dir() / "opened") {
        // The stub writes "$#|$1", so a launch whose one argument is the address records
        // "1|<address>" even when the address holds a space, as in "p 1"; a split address would
        // show a count of 2.
        stub_program("xdg-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> '" + starts_.string() + "'");
    }

    // The notes of the stand-in, once there are `count` of them (it runs on
    // after qiv has ended); what is there after thirty seconds otherwise.
    std::vector<std::string> starts(std::size_t count) const {
        std::vector<std::string> lines;
        // 600 rounds of 50 ms each make the thirty seconds of the comment above.
        for (int waited = 0; waited < 600; ++waited) {
            // The file is read whole each round, so the lines of the last round are dropped first
            // or they would be counted twice.
            lines.clear();
            // A missing file reads as empty, so before any launch the count is zero instead of an
            // error.
            std::string text = read_file(starts_).value_or("");
            // Only lines ended by a newline are taken; a last line the stub is still writing waits
            // for the next round.
            for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
                lines.push_back(text.substr(at, end - at));
            }
            // With a count of zero this breaks on the first round, so starts(0) returns at once
            // with whatever is already there.
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return lines;
    }

    std::filesystem::path starts_;
};

TEST_F(OpenTest, PrintsTheAddress) {
    RunResult json = run({"open", "funding", "f1"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    // In JSON mode the result is one object holding the address, with nothing on standard error.
    EXPECT_EQ(parse_json(json.out), Json({{"url", server.url() + "/funding/f1"}}));
    EXPECT_EQ(json.err, "");

    // At a terminal a record prints as key, two spaces, value; the "apps" kind with id 42 gives
    // the bare /applications address.
    EXPECT_EQ(at_terminal({"open", "apps", "42"}), "url  " + server.url() + "/applications\n");
    // The link is printed whole, however long.
    const std::string id = "5b1e0c7a-3f0e-4c2d-9a6b-0d5d1c7f2a10";
    EXPECT_EQ(at_terminal({"open", "product", id}), "url  " + server.url() + "/products/" + id + "\n");

    // A kind that needs an id but gets none is a usage error, exit 2; an unknown kind is too, and
    // at a terminal it shows as one "error: " line.
    RunResult no_id = run({"open", "app"});
    EXPECT_EQ(no_id.exit_code, 2);
    EXPECT_EQ(error_of(no_id)["message"], "don't know how to open `app` without an id");
    RunResult unknown = run_tty({"open", "widget", "7"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(normalize_newlines(unknown.tty), "error: don't know how to open `widget`\n");

    // No tool is called (the discovery document is cached).
    EXPECT_TRUE(server.requests().empty());
    // No --browser was passed in this test, so the opener must not have run.
    EXPECT_TRUE(starts(0).empty());
}

// Only open's link is spared: the same record from a tool is cut like any
// other listing.
TEST_F(DataFamiliesTest, OtherListingsStillCutLongValues) {
    // The same kind of address returned by a tool is shortened at a terminal: its first 47 bytes
    // are kept and the cut mark is added.
    const std::string url = server.url() + "/products/5b1e0c7a-3f0e-4c2d-9a6b-0d5d1c7f2a10";
    server.on_tool("product_link", ToolAnswer::structured({{"url", url}}));
    EXPECT_EQ(at_terminal({"tool", "call", "product_link"}), "url  " + url.substr(0, 47) + "\xE2\x80\xA6\n");
}

TEST_F(OpenTest, TheBrowserStartsOnlyUnderATerminal) {
    // The id keeps its space in the address, unescaped, both in the output and in what the opener
    // receives.
    const std::string url = server.url() + "/products/p 1";

    // Standard input is not a terminal, or prompting is off: nothing starts.
    RunResult piped = run({"open", "product", "p 1", "--browser"});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(parse_json(piped.out), Json({{"url", url}}));
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(at_terminal({"--no-input", "open", "product", "p 1", "--browser"}), "url  " + url + "\n");
    // CI is set to an empty string, and the launch is still held back, so only whether CI is set
    // counts here, not its value.
    RunOptions ci;
    ci.env["CI"] = "";
    RunResult in_ci = run_tty({"open", "product", "p 1", "--browser"}, ci);
    EXPECT_EQ(normalize_newlines(in_ci.tty), "url  " + url + "\n");

    // At a terminal: the address as the opener's one argument, and the note.
    EXPECT_EQ(at_terminal({"open", "product", "p 1", "--browser"}), "Opened in your browser.\nurl  " + url + "\n");
    EXPECT_EQ(starts(1), std::vector<std::string>{"1|" + url});

    // In JSON mode the note is left out.
    RunResult json = run_tty({"--json", "open", "product", "p 1", "--browser"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(parse_json(normalize_newlines(json.tty)), Json({{"url", url}}));
    // JSON mode still launches; the list now holds both launches because notes accumulate.
    EXPECT_EQ(starts(2), (std::vector<std::string>{"1|" + url, "1|" + url}));
}

TEST_F(OpenTest, AnOpenerThatCannotStartIsNoFailure) {
    // The fixture's stub is written again and then deleted, so no xdg-open exists in the scratch
    // folder.
    std::filesystem::remove(stub_program("xdg-open", ""));
    // Only the stub folder, so that no other opener is found.
    RunOptions no_opener;
    // PATH is a single folder that this test never creates, so no opener can be found anywhere.
    no_opener.env["PATH"] = (scratch_dir() / "nothing").string();
    RunResult r = run_tty({"open", "dashboard", "--browser"}, no_opener);
    // A launch that fails still exits 0, and the output lacks the "Opened" note.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(normalize_newlines(r.tty), "url  " + server.url() + "/dashboard\n");
}

TEST_F(DataFamiliesTest, ToolCallWithInputAndArgs) {
    // The file gives q, limit and tags; each --arg then replaces its key whole, so tags becomes
    // the new array rather than a merge, and q is kept from the file.
    write_file(scratch_dir() / "args.json", R"({"q": "solar", "limit": 1, "tags": ["old"]})");
    const Json found = {{"data", {{{"id", "f1"}, {"name", "Seed Fund"}}}}, {"next_cursor", nullptr}};
    server.on_tool("funding_search", ToolAnswer::structured(found));
    RunResult json = run({"tool", "call", "funding_search", "--input", "@" + (scratch_dir() / "args.json").string(),
                          "--arg", "limit=5", "--arg", "tags=[\"grant\", \"debt\"]", "--arg", "owner=Ada Obi",
                          "--arg", "open=true", "--arg", "code=007"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out), found);
    EXPECT_EQ(arguments_of("funding_search"),
              Json({{"q", "solar"}, {"limit", 5}, {"tags", {"grant", "debt"}}, {"owner", "Ada Obi"}, {"open", true},
                    {"code", "007"}}));

    RunOptions with_stdin;
    with_stdin.stdin_text = R"({"q": "wind"})";
    // "-" reads the object from standard input; the second call carries only q, so nothing from
    // the earlier file is carried over.
    RunResult from_stdin = run({"tool", "call", "funding_search", "--input", "-"}, with_stdin);
    ASSERT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
    EXPECT_EQ(arguments_of("funding_search", 1), Json({{"q", "wind"}}));

    // At a terminal the data list prints as a table with NAME and ID columns.
    EXPECT_EQ(at_terminal({"tool", "call", "funding_search", "--arg", "q=rain"}), "NAME       ID\nSeed Fund  f1\n");
    EXPECT_EQ(server.tool_calls("funding_search").size(), 3u);
}

// Input and arguments that cannot be sent are refused before any call.
TEST_F(DataFamiliesTest, ToolCallRefusesInputAndArgsItCannotSend) {
    // An --arg without "=" is refused with exit 2.
    RunResult malformed = run({"tool", "call", "funding_search", "--arg", "q"});
    EXPECT_EQ(malformed.exit_code, 2);
    EXPECT_EQ(error_of(malformed)["message"], "expected KEY=VALUE, got `q`");
    // A top-level array is refused even though it is valid JSON.
    write_file(scratch_dir() / "list.json", "[1]");
    RunResult array = run({"tool", "call", "funding_search", "--input", (scratch_dir() / "list.json").string()});
    EXPECT_EQ(array.exit_code, 2);
    EXPECT_EQ(error_of(array)["message"], "--input must be a JSON object");
    EXPECT_TRUE(server.tool_calls("funding_search").empty());

    // Values nested too deeply to handle are refused, not a crash.
    const std::string deep = std::string(60000, '[') + std::string(60000, ']');
    RunResult deep_arg = run({"tool", "call", "funding_search", "--arg", "q=" + deep});
    EXPECT_EQ(deep_arg.exit_code, 2);
    EXPECT_EQ(error_of(deep_arg)["message"], "--arg q nests too deeply (more than 512 levels)");
    write_file(scratch_dir() / "deep.json", "{\"q\": " + deep + "}");
    RunResult deep_input = run({"tool", "call", "funding_search", "--input", (scratch_dir() / "deep.json").string()});
    EXPECT_EQ(deep_input.exit_code, 2);
    EXPECT_EQ(error_of(deep_input)["message"], "--input nests too deeply (more than 512 levels)");
    EXPECT_TRUE(server.tool_calls("funding_search").empty());

    RunResult unknown = run({"tool", "call", "no_such_tool"});
    EXPECT_NE(unknown.exit_code, 0);
    // An unknown tool name is still sent, once; the refusal comes back from the server.
    EXPECT_EQ(server.tool_calls("no_such_tool").size(), 1u);
}

TEST_F(DataFamiliesTest, ToolListAndRetriesByName) {
    server.on_tools_list(ToolAnswer::raw_result({{"tools", {{{"name", "products_list"}, {"description", "Products"}}}}}));
    RunResult list = run({"tool", "list"});
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(parse_json(list.out), Json({{"tools", {{{"name", "products_list"}, {"description", "Products"}}}}}));
    // Listing makes exactly one request, tools/list, and prints its result unchanged.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].rpc_method(), "tools/list");

    // A name that ends in _list is tried again after a server error, as its
    // own command would be; any other name once.
    server.on_tool("products_list", std::vector<ToolAnswer>{ToolAnswer::raw(Answer::json({{"error", "busy"}}, 503)),
                                                            ToolAnswer::structured({{"data", Json::array()}})});
    RunResult retried = run({"tool", "call", "products_list"});
    ASSERT_EQ(retried.exit_code, 0) << retried.err;
    EXPECT_EQ(server.tool_calls("products_list").size(), 2u);

    server.on_tool("product_archive", ToolAnswer::raw(Answer::json({{"error", "busy"}}, 503)));
    RunResult once = run({"tool", "call", "product_archive", "--arg", "id=p1"});
    // A 503 that is not retried ends with exit 8 after one call.
    EXPECT_EQ(once.exit_code, 8);
    EXPECT_EQ(server.tool_calls("product_archive").size(), 1u);
}

TEST_F(DataFamiliesTest, FundingListWithTypes) {
    const Json page = {{"data", {{{"id", "f1"}, {"name", "Seed Fund"}, {"funding_type", "EARLY-STAGE"}}}},
                       {"next_cursor", nullptr}};
    server.on_tool("funding_list", ToolAnswer::structured(page));
    RunResult json = run({"funding", "list", "--type", "grant", "--type", "early-stage", "--status", "in-review",
                          "--q", "seed"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out), page);
    EXPECT_EQ(arguments_of("funding_list"),
              Json({{"funding_type", {"GRANT", "EARLY-STAGE"}}, {"status", "IN_REVIEW"}, {"q", "seed"}}));

    // " debt " is trimmed and uppercased to DEBT, and the table adds a FUNDING TYPE column between
    // NAME and ID.
    EXPECT_EQ(at_terminal({"funding", "list", "--type", " debt "}), "NAME       FUNDING TYPE  ID\nSeed Fund  EARLY-STAGE   f1\n");
    EXPECT_EQ(arguments_of("funding_list", 1), Json({{"funding_type", {"DEBT"}}}));

    server.on_tool("funding_qualify", ToolAnswer::structured({{"id", "f1"}, {"qualified", false}}));
    // --no sends qualified false, together with the reason.
    RunResult no = run({"funding", "qualify", "f1", "--no", "--reason", "Too small"});
    ASSERT_EQ(no.exit_code, 0) << no.err;
    EXPECT_EQ(arguments_of("funding_qualify"),
              Json({{"id", "f1"}, {"qualified", false}, {"reason", "Too small"}}));
    // With neither --yes nor --no the command stops with exit 2 before any call, so the count
    // stays at one.
    RunResult neither = run({"funding", "qualify", "f1"});
    EXPECT_EQ(neither.exit_code, 2);
    EXPECT_EQ(error_of(neither)["message"], "pass --yes to qualify or --no to disqualify");
    EXPECT_EQ(server.tool_calls("funding_qualify").size(), 1u);
}

TEST_F(DataFamiliesTest, ObligationWithAnOwnerAndTwoWatchersByName) {
    const Json added = {{"id", "o1"}, {"title", "VAT return"}, {"due_date", "2025-01-21"}, {"version", 1}};
    server.on_tool("obligation_add", ToolAnswer::structured(added));
    const std::vector<std::string> add = {"obligations", "add", "--title", "VAT return", "--category", "tax-filing",
                                          "--owner", "Ada Obi", "--watcher", "SAM@acme.test", "--watcher", "ben ade",
                                          "--due", "2025-01-21", "--repeat", "monthly", "--remind", "7",
                                          "--remind", "1"};
    RunResult json = run(add);
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out), added);
    // One team_list call per name, the owner and two watchers, all before the add; a watcher
    // matches by email in another case or by name in lower case.
    EXPECT_EQ(tools(), (std::vector<std::string>{"team_list", "team_list", "team_list", "obligation_add"}));
    EXPECT_EQ(arguments_of("obligation_add"),
              Json({{"title", "VAT return"}, {"category", "TAX_FILING"}, {"owner_id", "m-ada"},
                    {"watcher_ids", {"m-sam", "m-ben"}}, {"due_date", "2025-01-21"}, {"recurrence", "monthly"},
                    {"remind_days", {7, 1}}}));

    const std::string shown = at_terminal(add);
    // A single record prints with its keys sorted and padded to the longest key plus two:
    // "due_date" is 8 wide, so every value starts at column 10.
    EXPECT_EQ(shown, "due_date  2025-01-21\nid        o1\ntitle     VAT return\nversion   1\n");

    // Recorded calls start over here, so tools() lists only the calls of the next run.
    server.clear();
    RunResult unknown = run({"obligations", "add", "--title", "T", "--owner", "Ada Obi", "--watcher", "Nobody"});
    // An unknown member gives exit 5 with a hint; the owner and the unknown watcher are each
    // looked up, and obligation_add is never called.
    EXPECT_EQ(unknown.exit_code, 5);
    EXPECT_EQ(error_of(unknown)["message"], "no team member called `Nobody`");
    EXPECT_EQ(error_of(unknown)["hint"], "see `qiv team list`");
    EXPECT_EQ(tools(), (std::vector<std::string>{"team_list", "team_list"}));
}

TEST_F(DataFamiliesTest, ObligationStartAsksForTheVersion) {
    server.on_tool("obligation_get", ToolAnswer::structured({{"id", "o1"}, {"version", 8}}));
    server.on_tool("obligation_update", ToolAnswer::structured({{"id", "o1"}, {"status", "IN_PROGRESS"}, {"version", 9}}));
    TtyOptions tty;
    // The prompt ending in "[y/N] " is answered with y.
    tty.input = {{"[y/N] ", "y\n"}};
    // Start first reads the record to learn its version, asks, then sends that version, 8, not the
    // 9 it gets back; "status" is padded to 9, two past "version".
    const std::string shown = at_terminal({"obligations", "start", "o1"}, tty);
    EXPECT_NE(shown.find("status   IN_PROGRESS\n"), std::string::npos) << shown;
    EXPECT_EQ(arguments_of("obligation_get"), Json({{"id", "o1"}}));
    EXPECT_EQ(arguments_of("obligation_update"),
              Json({{"id", "o1"}, {"status", "IN_PROGRESS"}, {"version", 8}}));

    // Without a terminal there is no prompt: the version is still read, so the message can name 8,
    // but the update is refused with exit 2.
    RunResult refused = run({"obligations", "start", "o1"});
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(error_of(refused)["message"], "pass --version (the current version is 8)");
    EXPECT_EQ(server.tool_calls("obligation_update").size(), 1u);
}

TEST_F(DataFamiliesTest, ApplicationsAndQuestions) {
    server.on_tool("application_send_for_review", ToolAnswer::structured({{"id", "a1"}, {"status", "IN_REVIEW"}}));
    // Reviewers are resolved by name in lower case and by email, in the order given.
    RunResult sent = run({"apps", "send-for-review", "a1", "--reviewer", "sam lee", "--reviewer", "ben@acme.test"});
    ASSERT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(arguments_of("application_send_for_review"),
              Json({{"id", "a1"}, {"reviewer_ids", {"m-sam", "m-ben"}}}));
    server.clear();
    // A reviewer given in this form is sent as it is, with no team_list call.
    const std::string reviewer = "6f1c1b2e-6a47-4c53-9a8e-0d5d1c7f2a10";
    EXPECT_EQ(at_terminal({"apps", "send-for-review", "a1", "--reviewer", reviewer}), "id      a1\nstatus  IN_REVIEW\n");
    EXPECT_EQ(tools(), std::vector<std::string>{"application_send_for_review"});  // an id needs no lookup
    EXPECT_EQ(arguments_of("application_send_for_review"), Json({{"id", "a1"}, {"reviewer_ids", {reviewer}}}));

    server.on_tool("questions_save", ToolAnswer::structured({{"saved", 2}}));
    RunOptions with_stdin;
    // Only the fields array is sent, with the application id added; the title key is dropped.
    with_stdin.stdin_text = R"({"fields": [{"label": "Who?"}, {"label": "Why?"}], "title": "Form"})";
    RunResult saved = run({"questions", "save", "a1", "--input", "-"}, with_stdin);
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(arguments_of("questions_save"),
              Json({{"id", "a1"}, {"fields", {{{"label", "Who?"}}, {{"label", "Why?"}}}}}));

    // A bare number is refused, and so is an object with no fields key; neither reaches the
    // server.
    with_stdin.stdin_text = "42\n";
    RunResult number = run({"questions", "save", "a1", "--input", "-"}, with_stdin);
    EXPECT_EQ(number.exit_code, 2);
    EXPECT_EQ(error_of(number)["message"], "--input must be an array of questions");
    write_file(scratch_dir() / "form.json", R"({"questions": []})");
    RunResult no_fields = run_tty({"questions", "save", "a1", "--input", (scratch_dir() / "form.json").string()});
    EXPECT_EQ(no_fields.exit_code, 2);
    EXPECT_EQ(normalize_newlines(no_fields.tty), "error: --input needs a `fields` array\n");
    EXPECT_EQ(server.tool_calls("questions_save").size(), 1u);

    server.on_tool("question_update", ToolAnswer::structured({{"id", "q1"}, {"required", false}}));
    RunResult update = run({"questions", "update", "a1", "q1", "--type", "long-text", "--required", "false",
                            "--max-words", "250"});
    ASSERT_EQ(update.exit_code, 0) << update.err;
    EXPECT_EQ(arguments_of("question_update"),
              Json({{"id", "a1"}, {"field_id", "q1"}, {"field_type", "LONG_TEXT"}, {"required", false},
                    {"max_words", 250}}));
}

TEST_F(DataFamiliesTest, AnswerDraft) {
    const Json drafted = {{"response_id", "r1"}, {"text", "We feed Lagos."}, {"words", 3}};
    server.on_tool("answer_draft", ToolAnswer::structured(drafted));
    RunResult json = run({"answer", "draft", "a1", "q1"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(parse_json(json.out), drafted);
    // With no --mode the mode sent is DRAFT.
    EXPECT_EQ(arguments_of("answer_draft"),
              Json({{"id", "a1"}, {"field_id", "q1"}, {"mode", "DRAFT"}}));

    write_file(scratch_dir() / "how.md", "Use the 2024 numbers.\n");
    // " custom " is trimmed and uppercased, and @file reads the file as it is, trailing newline
    // included.
    EXPECT_EQ(at_terminal({"answer", "draft", "a1", "q1", "--mode", " custom ", "--instructions",
                           "@" + (scratch_dir() / "how.md").string()}),
              "response_id  r1\ntext         We feed Lagos.\nwords        3\n");
    EXPECT_EQ(arguments_of("answer_draft", 1),
              Json({{"id", "a1"}, {"field_id", "q1"}, {"mode", "CUSTOM"}, {"instructions", "Use the 2024 numbers.\n"}}));

    // A missing @file is a usage error carrying the system's message, and answer_write is never
    // called.
    RunResult missing = run({"answer", "write", "a1", "q1", "--text", "@" + (scratch_dir() / "none.md").string()});
    EXPECT_EQ(missing.exit_code, 2);
    EXPECT_EQ(error_of(missing)["message"],
              "cannot read " + (scratch_dir() / "none.md").string() + ": No such file or directory");
    EXPECT_TRUE(server.tool_calls("answer_write").empty());
}

TEST_F(DataFamiliesTest, ReviewsAndMemory) {
    server.on_tool("reviews_list",
                   ToolAnswer::structured({{"data", {{{"id", "r1"}, {"status", "PENDING"}}}}, {"next_cursor", "r2"}}));
    EXPECT_EQ(at_terminal({"reviews", "list", "--mine"}),
              "STATUS   ID\nPENDING  r1\n\xE2\x80\xA6 more: pass --cursor r2 or --all\n");
    EXPECT_EQ(arguments_of("reviews_list"), Json({{"mine", true}}));

    server.on_tool("review_comment", ToolAnswer::structured({{"id", "c1"}}));
    RunOptions with_stdin;
    with_stdin.stdin_text = "Too long.\n";
    // The body read from standard input keeps its trailing newline, and --field is sent as
    // field_id.
    RunResult comment = run({"reviews", "comment", "r1", "--body", "-", "--field", "q1"}, with_stdin);
    ASSERT_EQ(comment.exit_code, 0) << comment.err;
    EXPECT_EQ(arguments_of("review_comment"),
              Json({{"id", "r1"}, {"body", "Too long.\n"}, {"field_id", "q1"}}));

    server.on_tool("memory_curate", ToolAnswer::structured({{"id", "m1"}, {"status", "CURATED"}}));
    RunResult curate = run({"memory", "curate", "m1", "--content", "Feeds Lagos", "--target-type", "product",
                            "--target-id", "p-acme"});
    ASSERT_EQ(curate.exit_code, 0) << curate.err;
    // --content is sent as curated_content, and the target type product becomes PRODUCT.
    EXPECT_EQ(arguments_of("memory_curate"),
              Json({{"id", "m1"}, {"curated_content", "Feeds Lagos"}, {"target_type", "PRODUCT"},
                    {"target_id", "p-acme"}}));

    // A tool error with code NOT_FOUND gives exit 5 and passes its message through; the id was
    // still sent.
    server.on_tool("memory_reject", ToolAnswer::tool_error("NOT_FOUND", "no inbox item m9"));
    RunResult gone = run({"memory", "reject", "m9"});
    EXPECT_EQ(gone.exit_code, 5);
    EXPECT_EQ(error_of(gone)["message"], "no inbox item m9");
    EXPECT_EQ(arguments_of("memory_reject"), Json({{"id", "m9"}}));
}

}  // namespace
}  // namespace qiv::test
