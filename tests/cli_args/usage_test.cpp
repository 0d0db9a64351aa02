// Refused command lines, help and version routing.
#include "parse_helpers.hpp"
#include "platform/utf8.hpp"

namespace qiv {
namespace {

using testing::CliTest;
using testing::exit_of;
using testing::words;

// Checks how the qiv command line is refused, answered with help, or answered with a version
// string. Each test turns a line into argument words, runs the parser through exit_of or
// testing::run, and inspects either the resulting ParseExit (exit code, whether the text goes to
// standard output, and the text) or the parsed Cli. Refusals are expected on standard error with
// exit code 2, an "error: " prefix and a usage line. Explicit help and version requests are
// expected on standard output with exit code 0, while a bare family prints its help on standard
// error with exit code 2. Integer options are range-checked by kind, and every argument, including
// those after help, must be valid UTF-8.
class Usage : public CliTest {};

// Each line is refused with exit code 2 on standard error, and the message
// (the first line of the text) says why.
TEST_F(Usage, RefusedLinesNameTheFault) {
    // message is only a fragment that must occur somewhere in the text, so a case may check just
    // the missing placeholder, such as "<SLUG>", rather than the whole sentence.
    struct Case {
        const char* line;
        const char* message;
    };
    // Some cases need a closer look. "products get --limit 5 p" is refused because --limit belongs
    // to list, not get, and "products list --version" shows that --version is accepted only before
    // any subcommand. In the -q cluster, -q is accepted and the character after it is reported,
    // quoted as a whole character rather than as a single byte. When x follows the unknown
    // character, only the first unknown character is named.
    const Case cases[] = {
        // unknown words
        {"frobnicate", "unrecognized subcommand 'frobnicate'"},
        {"reviews approve r1", "unrecognized subcommand 'approve'"},
        {"products list --frob", "unexpected argument '--frob' found"},
        {"products get --limit 5 p", "unexpected argument '--limit' found"},
        {"company get extra", "unexpected argument 'extra' found"},
        {"tool call a b", "unexpected argument 'b' found"},
        {"open a b c", "unexpected argument 'c' found"},
        {"remote add n https://a.test extra", "unexpected argument 'extra' found"},
        {"version -x", "unexpected argument '-x' found"},
        {"products list -\xC3\xA9", "unexpected argument '-\xC3\xA9' found"},  // a character is quoted whole
        {"products list -q\xE2\x82\xAC", "unexpected argument '-\xE2\x82\xAC' found"},
        {"products list -\xF0\x9F\x98\x80x", "unexpected argument '-\xF0\x9F\x98\x80' found"},
        {"products list --version", "unexpected argument '--version' found"},
        // missing values and arguments
        {"products get", "the following required arguments were not provided:\n  <PRODUCT>"},
        {"workspace use", "<SLUG>"},
        {"remote add", "<URL>"},
        {"remote use", "<NAME>"},
        {"remote rename a", "<NEW>"},
        {"storylines list", "--product <PRODUCT>"},
        {"timeline add --product p --category c", "--title <TITLE>"},
        {"timeline delete", "<ID>"},
        {"apps start --title t", "--opportunity <OPPORTUNITY>"},
        {"apps send-for-review a1", "--reviewer <REVIEWERS>"},
        {"apps export", "<ID>"},
        {"questions reorder a1", "<FIELDS>..."},
        {"questions delete a1", "<FIELD>"},
        {"questions parse a1", "--text <TEXT>"},
        {"questions save a1", "--input <FILE|->"},
        {"answer draft a1", "<FIELD>"},
        {"answer write a1 f1", "--text <TEXT>"},
        {"memory curate m --content c --target-type t", "--target-id <TARGET_ID>"},
        {"obligations dismiss b1", "--reason <REASON>"},
        {"open", "<KIND>"},
        {"tool call --arg", "a value is required for '--arg <KEY=VALUE>' but none was supplied"},
        {"products list --cursor", "a value is required for '--cursor <CURSOR>'"},
        {"questions update a f --required", "a value is required for '--required <REQUIRED>'"},
        {"timeline add --product --category c --title t", "a value is required for '--product"},
        // repeats at one level
        {"--json --json version", "the argument '--json' cannot be used multiple times"},
        {"-w a -w b version", "the argument '--workspace <SLUG>' cannot be used multiple times"},
        {"products list --limit 20 --limit 30", "'--limit <LIMIT>' cannot be used multiple times"},
        {"funding list --status a --status b", "'--status <STATUS>' cannot be used multiple times"},
        {"funding update o --type a --type b", "'--type <FUNDING_TYPE>' cannot be used multiple"},
        {"products create --name a --name b", "'--name <NAME>' cannot be used multiple times"},
        {"tool call t --input a --input b", "'--input <FILE|->' cannot be used multiple times"},
        {"reviews list --mine --mine", "'--mine' cannot be used multiple times"},
        // flags take no value
        {"open app --browser=true", "unexpected value 'true' for '--browser' found"},
        {"upgrade --check=false", "unexpected value 'false' for '--check' found"},
        {"version --json=1", "unexpected value '1' for '--json' found"},
        // conflicts, both orders
        {"funding qualify o --yes --no", "the argument '--no' cannot be used with '--yes'"},
        {"funding qualify o --no --yes", "the argument '--yes' cannot be used with '--no'"},
        // allowed values
        {"obligations list --due Week", "[possible values: overdue, week, month]"},
        {"obligations list --due 7", "invalid value '7' for '--due <DUE>'"},
        {"questions update a f --required yes", "[possible values: true, false]"},
        {"questions update a f --required TRUE", "invalid value 'TRUE'"},
        // families with something but no subcommand
        {"products --json", "'qiv products' requires a subcommand but one was not provided"},
        {"remote --json", "'qiv remote' requires a subcommand"},
        {"--json", "'qiv' requires a subcommand"},
        // login's own REMOTE takes the place of the global option after it
        {"login --remote x", "unexpected argument '--remote' found"},
        {"login --host x", "unexpected argument '--host' found"},
    };
    // Every case must fail the same way: exit code 2, standard error, an "error: " prefix, the
    // expected fragment, and a usage section.
    for (const Case& c : cases) {
        // The line goes through the test helpers' word splitting, so none of these cases can carry
        // a word with spaces or a leading space.
        ParseExit e = exit_of(c.line);
        EXPECT_EQ(e.exit_code, 2) << c.line;
        EXPECT_FALSE(e.to_stdout) << c.line;
        // starts_with rules out a blank line or other text before the error, so the message must
        // be the first thing printed.
        EXPECT_TRUE(e.text.starts_with("error: ")) << c.line << "\n" << e.text;
        EXPECT_NE(e.text.find(c.message), std::string::npos) << c.line << "\n" << e.text;
        // Searching with a leading newline checks that the usage text follows the message on a
        // later line.
        EXPECT_NE(e.text.find("\nUsage: qiv"), std::string::npos) << c.line;
    }
}

// The tip is shown only when a subcommand's own argument hides a global option. login --host gets
// it, because login takes the server as its REMOTE argument. A bare "--=" option word also exits
// with code 2, but its empty name matches no global option, so no tip is printed.
TEST_F(Usage, TipOnlyForAGlobalOptionTheCommandShadows) {
    // login takes the server as its own argument, so the message points there.
    EXPECT_NE(exit_of("login --host x").text.find("tip: after 'login', give the value as its "
                                                  "[REMOTE] argument"),
              std::string::npos);
    // An option word without a name is no global option at all.
    for (const char* line : {"--=", "--=x version", "products list --="}) {
        // Each line is checked only for the exit code and for the absence of "tip:"; the wording
        // of the error is left open.
        ParseExit e = exit_of(line);
        EXPECT_EQ(e.exit_code, 2) << line;
        EXPECT_EQ(e.text.find("tip:"), std::string::npos) << line << "\n" << e.text;
    }
}

// Integer options accept only plain decimal digits, with an optional minus sign for signed kinds,
// and the range depends on the kind. --limit covers 0 to 4294967295, so 4294967296 and -1 fail.
// --version is a signed 64-bit value, and --remind a signed 32-bit value (2147483648 fails). The
// -1 cases show that a leading minus is read as the option's value rather than as a new option,
// since the failure is "invalid value".
TEST_F(Usage, IntegersAreDecimalAndRangeCheckedByKind) {
    struct Case {
        const char* line;
        bool ok;
    };
    const Case cases[] = {
        {"products list --limit 0", true},
        {"products list --limit 4294967295", true},
        {"products list --limit 4294967296", false},
        {"products list --limit -1", false},
        {"products list --limit=-1", false},
        {"products list --limit +5", false},
        {"products list --limit 0x10", false},
        {"products list --limit ten", false},
        {"products list --limit 1.5", false},
        {"products list --limit=", false},
        {"products update p --version 9223372036854775807", true},
        {"products update p --version -9223372036854775808", true},
        {"products update p --version=-9223372036854775808", true},
        {"products update p --version 9223372036854775808", false},
        {"products update p --version 1e3", false},
        {"products update p --version -", false},
        {"funding add --amount-min -5 --amount-max 0", true},
        {"funding add --amount-min 1.0", false},
        {"obligations add --remind 2147483647 --remind -2147483648", true},
        {"obligations add --remind 2147483648", false},
        {"obligations add --remind -2147483649", false},
        {"obligations add --remind 7d", false},
        {"questions update a f --max-words 0 --max-chars -3", true},
        {"questions update a f --max-words 1.5", false},
    };
    for (const Case& c : cases) {
        // testing::run returns either a parsed Cli or a ParseExit, so success and refusal are told
        // apart by the variant's alternative.
        auto r = testing::run(words(c.line));
        if (c.ok) {
            EXPECT_TRUE(std::holds_alternative<Cli>(r)) << c.line;
        } else {
            // ASSERT rather than EXPECT: if the variant held a Cli, the std::get on the next line
            // would throw.
            ASSERT_TRUE(std::holds_alternative<ParseExit>(r)) << c.line;
            const ParseExit& e = std::get<ParseExit>(r);
            EXPECT_EQ(e.exit_code, 2) << c.line;
            // Only the "invalid value '" prefix is checked, so the exact quoting of the rejected
            // text may vary by kind.
            EXPECT_NE(e.text.find("invalid value '"), std::string::npos) << c.line << "\n" << e.text;
        }
    }
    // A space before the digits is no decimal integer either.
    EXPECT_EQ(exit_of(std::vector<std::string>{"products", "list", "--limit", " 5"}).exit_code, 2);
}

// A positional argument and an option value that are not valid UTF-8 are both refused as usage
// errors with exit code 2. They are passed as a vector so that the bytes reach the parser exactly
// as written, without the helpers' word splitting.
TEST_F(Usage, InvalidUtf8ArgumentIsAUsageError) {
    ParseExit e = exit_of(std::vector<std::string>{"open", "app\xFF"});
    EXPECT_EQ(e.exit_code, 2);
    EXPECT_NE(e.text.find("invalid UTF-8"), std::string::npos);
    // Here only the exit code is checked, not the wording of the message.
    e = exit_of(std::vector<std::string>{"products", "list", "--cursor", "\xC0\xAF"});
    EXPECT_EQ(e.exit_code, 2);
}

// The words after `help` get the same check: no raw invalid byte is echoed.
TEST_F(Usage, InvalidUtf8AfterHelpIsAUsageError) {
    // In each line the last word is the bad one, and it may sit after help, after a subcommand
    // name, or inside a family as "auth help".
    for (const std::vector<std::string>& line : {std::vector<std::string>{"help", "pro\x9b"},
                                                 std::vector<std::string>{"help", "products", "li\xFFst"},
                                                 std::vector<std::string>{"auth", "help", "\xC3"}}) {
        ParseExit e = exit_of(line);
        EXPECT_EQ(e.exit_code, 2) << line.back();
        EXPECT_FALSE(e.to_stdout);
        // The reported argument number equals the vector's size, so counting starts at 1 for the
        // first word after the program name. For example, {"help", "products", "li\xFFst"} has
        // size 3 and must report argument 3.
        EXPECT_NE(e.text.find("invalid UTF-8 was found in argument " + std::to_string(line.size())), std::string::npos)
            << e.text;
        // The error text itself must be valid UTF-8, which shows that the offending byte is
        // described rather than copied into the output.
        EXPECT_TRUE(is_valid_utf8(e.text)) << e.text;
    }
}

// Every way of asking for help or the version (flags, the help subcommand before or after a
// family, and -h after other options) prints to standard output with exit code 0.
TEST_F(Usage, HelpAndVersionGoToStdoutWithExitZero) {
    struct Case {
        const char* line;
        const char* starts;    // start of the text
        const char* contains;  // somewhere in it
    };
    // The version cases use an empty contains, which find locates at position 0, so only their
    // start is checked. "--json -V" shows that a global flag before -V does not change the version
    // output. The last case shows that a help request is answered before required options such as
    // --product and --title are checked.
    const Case cases[] = {
        {"--help", "qiv from the terminal: your organisation's knowledge and funding applications.\n"
                   "For people and AI agents.",
         "\nExamples:\n  qiv login\n"},
        {"-h", "qiv from the terminal", "Usage: qiv [OPTIONS] <COMMAND>"},
        {"help", "qiv from the terminal", "  upgrade "},
        {"help products list", "List products\n", "Usage: qiv products list [OPTIONS]"},
        {"products help list", "List products\n", "--limit <LIMIT>"},
        {"products list --help", "List products\n", "--cursor <CURSOR>"},
        {"products list --limit 5 -h", "List products\n", "--all"},
        {"products help", "Products\n", "  archive "},
        {"storylines list --help", "A product's storylines\n",
         "Usage: qiv storylines list [OPTIONS] --product <PRODUCT>"},
        {"workspace use --help", "Make a signed-in workspace the default\n",
         "Usage: qiv workspace use [OPTIONS] <SLUG>"},
        {"--version", "qiv 0.5.0\n", ""},
        {"-V", "qiv 0.5.0\n", ""},
        {"--json -V", "qiv 0.5.0\n", ""},
        // help wins over missing required arguments
        {"timeline add --help", "Log an event\n", "--metric <LABEL=VALUE>"},
    };
    for (const Case& c : cases) {
        ParseExit e = exit_of(c.line);
        EXPECT_EQ(e.exit_code, 0) << c.line;
        EXPECT_TRUE(e.to_stdout) << c.line;
        EXPECT_TRUE(e.text.starts_with(c.starts)) << c.line << "\n" << e.text;
        EXPECT_NE(e.text.find(c.contains), std::string::npos) << c.line << "\n" << e.text;
        // No escape byte may appear anywhere, so help is never coloured, even though these tests
        // never run on a terminal.
        EXPECT_EQ(e.text.find('\x1b'), std::string::npos) << "no colour: " << c.line;
    }
    // The version output is compared whole: one line and nothing after it.
    EXPECT_EQ(exit_of("--version").text, "qiv 0.5.0\n");
}

// A family word with nothing after it, or no words at all, prints that family's help, including
// its command list. Because nothing was actually asked for, the help goes to standard error with
// exit code 2, unlike an explicit help request.
TEST_F(Usage, NothingAfterAFamilyPrintsItsHelpOnStderr) {
    struct Case {
        std::vector<std::string> args;
        const char* starts;
    };
    const Case cases[] = {
        {{}, "qiv from the terminal"},
        {{"products"}, "Products\n"},
        {{"auth"}, "Who you are signed in as\n"},
        {{"workspace"}, "Switch between signed-in workspaces\n"},
        {{"remote"}, "Named qiv servers, like git remotes"},
        {{"tool"}, "Raw tool access"},
        {{"team"}, "Team members and roles\n"},
    };
    for (const Case& c : cases) {
        ParseExit e = exit_of(c.args);
        // The name is used only to label failure messages; an empty argument list stands for the
        // top level.
        const std::string name = c.args.empty() ? "qiv" : c.args[0];
        EXPECT_EQ(e.exit_code, 2) << name;
        EXPECT_FALSE(e.to_stdout) << name;
        EXPECT_TRUE(e.text.starts_with(c.starts)) << name << "\n" << e.text;
        EXPECT_NE(e.text.find("Commands:\n"), std::string::npos) << name;
    }
}

// The top-level help must list every command, in this order, after the "Commands:" heading. It
// must also describe the global options with their environment variable, their alias, the short
// form of --workspace, and the value names.
TEST_F(Usage, TopLevelHelpListsTheCommandsInOrder) {
    const std::string text = exit_of("--help").text;
    const char* names[] = {"login",  "logout",    "auth",      "workspace", "remote",  "context",
                           "company", "products", "storylines", "timeline", "funding", "obligations",
                           "apps",   "questions", "answer",    "reviews",   "memory",  "team",
                           "dashboard", "open",   "tool",      "schema",    "version", "upgrade",
                           "help"};
    std::size_t at = text.find("Commands:\n");
    ASSERT_NE(at, std::string::npos);
    for (const char* name : names) {
        // Each entry is looked for as a newline, two spaces, the name and a space. The trailing
        // space stops a name from matching a longer one (login against logout), and the leading
        // newline stops a match inside a description.
        const std::size_t next = text.find("\n  " + std::string(name) + " ", at);
        ASSERT_NE(next, std::string::npos) << name;
        // Each search starts just past the previous match, so a command listed out of order is not
        // found and fails the test at its own name.
        at = next + 1;
    }
    EXPECT_NE(text.find("[env: QIV_REMOTE="), std::string::npos);
    EXPECT_NE(text.find("[aliases: --host]"), std::string::npos);
    EXPECT_NE(text.find("-w, --workspace <SLUG>"), std::string::npos);
    EXPECT_NE(text.find("--remote <REMOTE|URL>"), std::string::npos);
}

// -h prints the short description, which is the sentence without a final period, followed directly
// by the usage. --help prints the long description, which ends that sentence with a period and
// adds an example command line.
TEST_F(Usage, McpHeadersHasShortAndLongDescriptions) {
    const std::string sentence =
        "Print `{\"Authorization\":\"Bearer \xE2\x80\xA6\"}` for an MCP client's headersHelper, "
        "using the stored key. No network; refuses to print to a terminal";
    const ParseExit short_help = exit_of("auth mcp-headers -h");
    EXPECT_TRUE(short_help.text.starts_with(sentence + "\n\nUsage:")) << short_help.text;
    const ParseExit long_help = exit_of("auth mcp-headers --help");
    EXPECT_TRUE(long_help.text.starts_with(
        sentence +
        ".\n\nclaude mcp add-json qiv "
        "'{\"type\":\"http\",\"url\":\"<api>/mcp\",\"headersHelper\":\"qiv auth mcp-headers\"}'\n"))
        << long_help.text;
}

// Help for individual commands shows [default: ...], possible values and subcommand aliases. It
// leaves out the hidden argument default-if-unused while still showing --no-verify. login's help
// offers its own [REMOTE] argument instead of the global --remote that it hides.
TEST_F(Usage, HelpShowsDefaultsPossibleValuesAliasesAndHidesHidden) {
    const std::string draft = exit_of("answer draft --help").text;
    EXPECT_NE(draft.find("--mode <MODE>"), std::string::npos);
    EXPECT_NE(draft.find("draft, regenerate, shorten, expand or custom [default: draft]"),
              std::string::npos);
    const std::string list = exit_of("obligations list --help").text;
    EXPECT_NE(list.find("[possible values: overdue, week, month]"), std::string::npos);
    const std::string remote = exit_of("remote --help").text;
    EXPECT_NE(remote.find("[aliases: rm]"), std::string::npos);
    const std::string add = exit_of("remote add --help").text;
    EXPECT_EQ(add.find("default-if-unused"), std::string::npos);
    EXPECT_NE(add.find("--no-verify"), std::string::npos);
    // QIV_DEFAULT_HOST is joined to the literals around it at compile time, so it must expand to a
    // string literal.
    EXPECT_NE(add.find("Add a server: `qiv remote add brindlow " QIV_DEFAULT_HOST "` (the name"),
              std::string::npos);
    // login does not offer the global --remote it shadows
    const std::string login = exit_of("login --help").text;
    EXPECT_EQ(login.find("--remote"), std::string::npos);
    EXPECT_NE(login.find("[REMOTE]"), std::string::npos);
    EXPECT_NE(login.find("Read an API key (qiv_\xE2\x80\xA6) from stdin instead of the browser flow"),
              std::string::npos);
}

}  // namespace
}  // namespace qiv
