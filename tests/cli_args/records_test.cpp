// Good command lines read into the right records, family by family.
#include "cli_args/commands.hpp"
#include "parse_helpers.hpp"

namespace qiv {
namespace {

using testing::CliTest;
using testing::parsed;
using testing::record;
using testing::words;

using Strs = std::vector<std::string>;

// Records derives from CliTest, so QIV_REMOTE and QIV_WORKSPACE are unset and cannot leak values
// into remote or workspace while these lines are read.
class Records : public CliTest {};

// With one type argument, record<F> returns a top-level record directly. With two, it first checks
// the family variant and then the subcommand inside it. Either way it adds a test failure, and
// returns a default record, when the line chose something else.
TEST_F(Records, AccountCommands) {
    auto login = record<LoginArgs>("login --with-token --no-browser");
    EXPECT_EQ(login.remote, std::nullopt);
    EXPECT_TRUE(login.with_token);
    EXPECT_TRUE(login.no_browser);
    // A positional after login fills remote. Without one, remote stays nullopt, not an empty
    // string.
    EXPECT_EQ(record<LoginArgs>("login https://x.test").remote, "https://x.test");

    EXPECT_FALSE(record<LogoutArgs>("logout").local_only);
    EXPECT_TRUE(record<LogoutArgs>("logout --local-only").local_only);

    // AuthStatus carries no fields, so the call alone is the check: record_of fails the test if
    // "auth status" chose any other subcommand.
    record<AuthCommand, AuthStatus>("auth status");
    EXPECT_FALSE((record<AuthCommand, McpHeaders>("auth mcp-headers").force));
    EXPECT_TRUE((record<AuthCommand, McpHeaders>("auth mcp-headers --force").force));

    record<WorkspaceCommand, WorkspaceShow>("workspace show");
    record<WorkspaceCommand, WorkspaceList>("workspace list");
    // The extra parentheses around the two-argument template call keep its comma out of the
    // macro's argument list. The same applies to every wrapped record call below.
    EXPECT_EQ((record<WorkspaceCommand, WorkspaceUse>("workspace use acme").slug), "acme");
}

TEST_F(Records, RemoteCommands) {
    record<RemoteCommand, RemoteList>("remote list");
    // remote add keeps NAME and URL together in one positional list, args, in the order given. One
    // word gives a one-item list, and two words give the name followed by the URL.
    auto one = record<RemoteCommand, RemoteAdd>("remote add https://a.test");
    EXPECT_EQ(one.args, Strs{"https://a.test"});
    // All four booleans default to false when their flags are absent. default_ and, below, new_
    // carry a trailing underscore because default and new are C++ keywords.
    EXPECT_FALSE(one.default_ || one.if_missing || one.default_if_unused || one.no_verify);
    auto two = record<RemoteCommand, RemoteAdd>(
        "remote add work https://a.test --default --if-missing --default-if-unused --no-verify");
    EXPECT_EQ(two.args, (Strs{"work", "https://a.test"}));
    EXPECT_TRUE(two.default_ && two.if_missing && two.default_if_unused && two.no_verify);

    // rm and remove are two spellings of the same subcommand: both produce RemoteRemove with the
    // same name and logout.
    for (const char* line : {"remote rm work --logout", "remote remove work --logout"}) {
        auto rm = record<RemoteCommand, RemoteRemove>(line);
        EXPECT_EQ(rm.name, "work") << line;
        EXPECT_TRUE(rm.logout) << line;
    }
    auto rename = record<RemoteCommand, RemoteRename>("remote rename a b");
    EXPECT_EQ(rename.old, "a");
    EXPECT_EQ(rename.new_, "b");
    EXPECT_EQ((record<RemoteCommand, RemoteUse>("remote use a").name), "a");
    // remote show takes an optional name: with no positional, name is nullopt.
    EXPECT_EQ((record<RemoteCommand, RemoteShow>("remote show").name), std::nullopt);
    EXPECT_EQ((record<RemoteCommand, RemoteShow>("remote show a").name), "a");
}

TEST_F(Records, KnowledgeCommands) {
    auto get = record<ContextCommand, ContextGet>("context get");
    EXPECT_EQ(get.product, std::nullopt);
    EXPECT_EQ(get.storyline, std::nullopt);
    get = record<ContextCommand, ContextGet>("context get --product p --storyline s");
    EXPECT_EQ(get.product, "p");
    EXPECT_EQ(get.storyline, "s");
    // query gathers every remaining word as a separate item. With no words, it is an empty vector
    // rather than an error.
    EXPECT_TRUE((record<ContextCommand, ContextSearch>("context search").query.empty()));
    EXPECT_EQ((record<ContextCommand, ContextSearch>("context search climate finance").query),
              (Strs{"climate", "finance"}));

    record<CompanyCommand, CompanyGet>("company get");
    auto company = record<CompanyCommand, CompanyUpdate>(
        "company update --set a=1,2 --set b=x --version=-1 --input @f.json");
    EXPECT_EQ(company.set, (Strs{"a=1,2", "b=x"}));
    EXPECT_EQ(company.version, -1);
    EXPECT_EQ(company.input, "@f.json");
    auto empty = record<CompanyCommand, CompanyUpdate>("company update");
    EXPECT_TRUE(empty.set.empty());
    EXPECT_EQ(empty.version, std::nullopt);

    // A bare list gives Paging{}: no limit, no cursor and all false, as the first PagingValues
    // case also checks.
    EXPECT_EQ((record<ProductsCommand, ProductsList>("products list").paging), Paging{});
    EXPECT_EQ((record<ProductsCommand, ProductsGet>("products get app").product), "app");
    auto created = record<ProductsCommand, ProductsCreate>(
        "products create --name N --description @d.md --stage mvp --target-market T "
        "--value-proposition V --business-model B --traction R --technology X --input -");
    // ProductFields is compared member by member in aggregate order: name, description, stage,
    // target market, value proposition, business model, traction, technology, input. Values
    // beginning with @ or - are stored as text, not read as files or stdin.
    ProductFields want{"N", "@d.md", "mvp", "T", "V", "B", "R", "X", "-"};
    EXPECT_EQ(created.fields, want);
    auto updated = record<ProductsCommand, ProductsUpdate>("products update app --version 7");
    EXPECT_EQ(updated.product, "app");
    // update with only --version leaves every product field nullopt, so the fields compare equal
    // to ProductFields{}.
    EXPECT_EQ(updated.fields, ProductFields{});
    EXPECT_EQ(updated.version, 7);
    EXPECT_EQ((record<ProductsCommand, ProductsArchive>("products archive app").product), "app");

    // --all sets paging.all without any --limit.
    auto sl = record<StorylinesCommand, StorylinesList>("storylines list --product p --all");
    EXPECT_EQ(sl.product, "p");
    EXPECT_TRUE(sl.paging.all);
    EXPECT_EQ((record<StorylinesCommand, StorylinesGet>("storylines get s1").id), "s1");
    auto sc = record<StorylinesCommand, StorylinesCreate>(
        "storylines create --product p --message one --message two --audience A --tone T");
    EXPECT_EQ(sc.product, "p");
    EXPECT_EQ(sc.fields.messages, (Strs{"one", "two"}));
    EXPECT_EQ(sc.fields.audience, "A");
    EXPECT_EQ(sc.fields.tone, "T");
    auto su = record<StorylinesCommand, StorylinesUpdate>("storylines update s1 --message X");
    EXPECT_EQ(su.id, "s1");
    EXPECT_EQ(su.fields.messages, Strs{"X"});
    EXPECT_EQ(su.version, std::nullopt);
    EXPECT_EQ((record<StorylinesCommand, StorylinesDelete>("storylines delete s1").id), "s1");

    auto tl = record<TimelineCommand, TimelineList>("timeline list --product p --limit 5");
    // paging.limit is unsigned, hence the 5u literal.
    EXPECT_EQ(tl.paging.limit, 5u);
    auto ta = record<TimelineCommand, TimelineAdd>(
        "timeline add --product p --category milestone --title T");
    EXPECT_EQ(ta.category, "milestone");
    EXPECT_EQ(ta.title, "T");
    EXPECT_EQ(ta.content, std::nullopt);
    EXPECT_EQ(ta.date, std::nullopt);
    EXPECT_EQ(ta.storyline, std::nullopt);
    EXPECT_TRUE(ta.metrics.empty());
    // The second add fills every optional field. --date soon shows the date is stored as text
    // without being checked, and --content - is kept as the single dash.
    ta = record<TimelineCommand, TimelineAdd>(
        "timeline add --product p --category c --title t --metric a=1 --metric b=2 --date soon "
        "--content - --storyline s");
    EXPECT_EQ(ta.metrics, (Strs{"a=1", "b=2"}));
    EXPECT_EQ(ta.date, "soon");
    EXPECT_EQ(ta.content, "-");
    EXPECT_EQ(ta.storyline, "s");
    EXPECT_EQ((record<TimelineCommand, TimelineDelete>("timeline delete e1").id), "e1");
}

TEST_F(Records, FundingCommands) {
    auto list = record<FundingCommand, FundingList>("funding list");
    EXPECT_EQ(list.status, std::nullopt);
    EXPECT_TRUE(list.types.empty());
    EXPECT_EQ(list.q, std::nullopt);
    EXPECT_EQ(list.paging, Paging{});
    // --q takes a value, while the standalone -q is the global quiet flag. In this line, --q x
    // fills q, and the trailing -q sets quiet without touching q. "A,B" stays one type, not split
    // at the comma.
    list = record<FundingCommand, FundingList>("funding list --type grant --type A,B --q x -q");
    EXPECT_EQ(list.types, (Strs{"grant", "A,B"}));
    EXPECT_EQ(list.q, "x");
    EXPECT_TRUE(parsed("funding list -q").quiet);
    // With only -q, quiet is set and the list's q stays nullopt, so the short flag is never read
    // as the long one.
    EXPECT_EQ((record<FundingCommand, FundingList>("funding list -q").q), std::nullopt);

    EXPECT_EQ((record<FundingCommand, FundingGet>("funding get o1").id), "o1");
    EXPECT_EQ((record<FundingCommand, FundingAdd>("funding add").fields), OpportunityFields{});
    auto add = record<FundingCommand, FundingAdd>(
        "funding add --name N --funder F --url U --description D --deadline 2025-01-01 "
        "--amount-min 0 --amount-max -5 --currency NGN --type GRANT --input f.json");
    // OpportunityFields in aggregate order: name, funder, url, description, deadline, amount min,
    // amount max, currency, type, input. "--amount-max -5", with a space, still takes -5 as the
    // value, and 0 is kept as zero, not as absent.
    OpportunityFields want{"N", "F", "U", "D", "2025-01-01", 0, -5, "NGN", "GRANT", "f.json"};
    EXPECT_EQ(add.fields, want);
    auto update = record<FundingCommand, FundingUpdate>("funding update o1 --version 7 --type g");
    EXPECT_EQ(update.id, "o1");
    EXPECT_EQ(update.version, 7);
    EXPECT_EQ(update.fields.funding_type, "g");

    auto fit = record<FundingCommand, CheckFit>("funding check-fit o1");
    EXPECT_EQ(fit.id, "o1");
    EXPECT_EQ(fit.product, std::nullopt);
    // The arguments are given as a word vector because words() splits on blanks and would cut "My
    // App" into two arguments.
    EXPECT_EQ((testing::record_of<FundingCommand, CheckFit>(
                   parsed(Strs{"funding", "check-fit", "o1", "--product", "My App"}))
                   .product),
              "My App");

    // --yes and --no are separate booleans. The parser accepts a line with neither, leaving both
    // false, and stores --reason as text.
    auto yes = record<FundingCommand, FundingQualify>("funding qualify o1 --yes");
    EXPECT_TRUE(yes.yes);
    EXPECT_FALSE(yes.no);
    auto no = record<FundingCommand, FundingQualify>("funding qualify o1 --no --reason late");
    EXPECT_TRUE(no.no);
    EXPECT_EQ(no.reason, "late");
    auto neither = record<FundingCommand, FundingQualify>("funding qualify o1");
    EXPECT_FALSE(neither.yes || neither.no);
}

TEST_F(Records, ObligationsCommands) {
    auto list = record<ObligationsCommand, ObligationsList>("obligations list");
    EXPECT_TRUE(list.status.empty());
    EXPECT_EQ(list.due, std::nullopt);
    list = record<ObligationsCommand, ObligationsList>(
        "obligations list --status open --status A,B --due week --owner me --category TAX --q x");
    EXPECT_EQ(list.status, (Strs{"open", "A,B"}));
    EXPECT_EQ(list.due, "week");
    EXPECT_EQ(list.owner, "me");
    EXPECT_EQ(list.category, "TAX");
    EXPECT_EQ(list.q, "x");

    EXPECT_EQ((record<ObligationsCommand, ObligationsGet>("obligations get b1").id), "b1");
    auto add = record<ObligationsCommand, ObligationsAdd>("obligations add");
    EXPECT_EQ(add.fields, ObligationFields{});
    add = record<ObligationsCommand, ObligationsAdd>(
        "obligations add --title VAT --remind 14 --remind -7 --watcher a --watcher b --due any "
        "--repeat none --owner o --category c --description d --input i");
    // remind holds 32-bit integers. A value of -7 after --remind is taken as a negative number,
    // not as a flag, and repeats keep their order.
    EXPECT_EQ(add.fields.remind, (std::vector<std::int32_t>{14, -7}));
    EXPECT_EQ(add.fields.watchers, (Strs{"a", "b"}));
    EXPECT_EQ(add.fields.due, "any");
    EXPECT_EQ(add.fields.repeat, "none");
    // update with no flags leaves every field nullopt, matching ObligationFields{}, and
    // evidence_url absent.
    auto update = record<ObligationsCommand, ObligationsUpdate>("obligations update b1");
    EXPECT_EQ(update.fields, ObligationFields{});
    EXPECT_EQ(update.evidence_url, std::nullopt);
    update = record<ObligationsCommand, ObligationsUpdate>(
        "obligations update b1 --evidence-url u --version 2 --title t");
    EXPECT_EQ(update.evidence_url, "u");
    EXPECT_EQ(update.version, 2);
    EXPECT_EQ(update.fields.title, "t");
    // The extra parentheses let the whole record call sit inside EXPECT_EQ. start accepts an
    // optional --version like update.
    EXPECT_EQ((record<ObligationsCommand, ObligationsStart>("obligations start b1 --version 3")
                   .version),
              3);
    // With only the id given, resolve's note, evidence_url and version are all nullopt.
    auto resolve = record<ObligationsCommand, ObligationsResolve>("obligations resolve b1");
    EXPECT_EQ(resolve.note, std::nullopt);
    EXPECT_EQ(resolve.evidence_url, std::nullopt);
    EXPECT_EQ(resolve.version, std::nullopt);
    auto dismiss = record<ObligationsCommand, ObligationsDismiss>("obligations dismiss b1 --reason r");
    EXPECT_EQ(dismiss.reason, "r");
    // end_series is false unless --end-series is given, while --reason is required by the schema.
    EXPECT_FALSE(dismiss.end_series);
    EXPECT_TRUE((record<ObligationsCommand, ObligationsDismiss>(
                     "obligations dismiss b1 --reason r --end-series")
                     .end_series));
}

TEST_F(Records, ApplicationsAndQuestions) {
    auto list = record<AppsCommand, AppsList>("apps list --status draft");
    EXPECT_EQ(list.status, "draft");
    EXPECT_EQ((record<AppsCommand, AppsGet>("apps get a1").id), "a1");
    auto start = record<AppsCommand, AppsStart>("apps start --opportunity o1");
    EXPECT_EQ(start.opportunity, "o1");
    EXPECT_EQ(start.product, std::nullopt);
    EXPECT_EQ(start.title, std::nullopt);
    auto update = record<AppsCommand, AppsUpdate>("apps update a1");
    EXPECT_EQ(update.id, "a1");
    EXPECT_EQ(update.version, std::nullopt);
    EXPECT_EQ((record<AppsCommand, AppsExport>("apps export a1").id), "a1");
    auto send = record<AppsCommand, SendForReview>(
        "apps send-for-review a1 --reviewer x --reviewer y --reviewer x");
    // Repeated reviewers keep their order and their duplicates: x appears twice.
    EXPECT_EQ(send.reviewers, (Strs{"x", "y", "x"}));

    auto parse = record<QuestionsCommand, QuestionsParse>("questions parse a1 --text @form.txt");
    EXPECT_EQ(parse.app, "a1");
    EXPECT_EQ(parse.text, "@form.txt");
    EXPECT_EQ((record<QuestionsCommand, QuestionsSave>("questions save a1 --input -").input), "-");
    // required, max_words and the other question settings are optional, so "not given" stays
    // distinct from false or zero.
    auto bare = record<QuestionsCommand, QuestionsUpdate>("questions update a1 f1");
    EXPECT_EQ(bare.required, std::nullopt);
    EXPECT_EQ(bare.max_words, std::nullopt);
    auto full = record<QuestionsCommand, QuestionsUpdate>(
        "questions update a1 f1 --required=false --max-words 0 --max-chars=-3 --type long_text "
        "--question q --help-text h");
    EXPECT_EQ(full.required, false);
    EXPECT_EQ(full.max_words, 0);
    EXPECT_EQ(full.max_chars, -3);
    EXPECT_EQ(full.field_type, "long_text");
    EXPECT_EQ((record<QuestionsCommand, QuestionsUpdate>("questions update a f --required true")
                   .required),
              true);
    auto del = record<QuestionsCommand, QuestionsDelete>("questions delete a1 f1");
    EXPECT_EQ(del.field, "f1");
    // reorder keeps the field ids exactly as given, duplicates and order included.
    EXPECT_EQ((record<QuestionsCommand, QuestionsReorder>("questions reorder a1 f3 f1 f3").fields),
              (Strs{"f3", "f1", "f3"}));
}

TEST_F(Records, AnswersReviewsMemoryTeam) {
    auto draft = record<AnswerCommand, AnswerDraft>("answer draft a1 f1");
    // mode defaults to "draft" when --mode is absent. A given mode is stored as typed: "ShOrTeN"
    // keeps its case.
    EXPECT_EQ(draft.mode, "draft");
    EXPECT_EQ(draft.instructions, std::nullopt);
    draft = record<AnswerCommand, AnswerDraft>("answer draft a1 f1 --mode ShOrTeN --instructions x");
    EXPECT_EQ(draft.mode, "ShOrTeN");
    EXPECT_EQ(draft.instructions, "x");
    // --text keeps @a.md and - as text, like the other text flags.
    auto write = record<AnswerCommand, AnswerWrite>("answer write a1 f1 --text @a.md");
    EXPECT_EQ(write.text, "@a.md");
    auto edit = record<AnswerCommand, AnswerEdit>("answer edit a1 r1 --text -");
    EXPECT_EQ(edit.response, "r1");
    EXPECT_EQ(edit.text, "-");

    auto reviews = record<ReviewsCommand, ReviewsList>("reviews list");
    EXPECT_FALSE(reviews.mine);
    // --mine and --all are independent booleans. --all lands in paging, like the other paged
    // lists.
    reviews = record<ReviewsCommand, ReviewsList>("reviews list --mine --all");
    EXPECT_TRUE(reviews.mine);
    EXPECT_TRUE(reviews.paging.all);
    EXPECT_EQ((record<ReviewsCommand, ReviewsGet>("reviews get r1").id), "r1");
    auto comment = record<ReviewsCommand, ReviewsComment>("reviews comment r1 --body b");
    EXPECT_EQ(comment.body, "b");
    EXPECT_EQ(comment.field, std::nullopt);

    // --limit 50 lands in paging.limit as an unsigned value, while --status stays a plain string.
    auto memory = record<MemoryCommand, MemoryList>("memory list --status pending --limit 50");
    EXPECT_EQ(memory.status, "pending");
    EXPECT_EQ(memory.paging.limit, 50u);
    auto curate = record<MemoryCommand, MemoryCurate>(
        "memory curate m1 --content c --target-type product --target-id p1");
    EXPECT_EQ(curate.target_type, "product");
    EXPECT_EQ(curate.target_id, "p1");
    EXPECT_EQ((record<MemoryCommand, MemoryApply>("memory apply m1").id), "m1");
    EXPECT_EQ((record<MemoryCommand, MemoryReject>("memory reject m1").reason), std::nullopt);

    // --cursor fills paging.cursor as a string.
    EXPECT_EQ((record<TeamCommand, TeamList>("team list --cursor abc").paging.cursor), "abc");
}

TEST_F(Records, RemainingCommands) {
    // DashboardArgs carries no fields, so the check is only that "dashboard" is chosen.
    record<DashboardArgs>("dashboard");
    auto open = record<OpenArgs>("open product");
    EXPECT_EQ(open.kind, "product");
    EXPECT_EQ(open.id, std::nullopt);
    EXPECT_FALSE(open.browser);
    // --browser is accepted before, between or after the two positionals. kind and id still fill
    // in order, so all three lines give kind app and id a1.
    for (const char* line : {"open app a1 --browser", "open --browser app a1", "open app --browser a1"}) {
        auto o = record<OpenArgs>(line);
        EXPECT_EQ(o.kind, "app") << line;
        EXPECT_EQ(o.id, "a1") << line;
        EXPECT_TRUE(o.browser) << line;
    }
    // The parser does not limit kind to a known set: "spaceship" is accepted as given.
    EXPECT_EQ(record<OpenArgs>("open spaceship").kind, "spaceship");

    record<ToolCommand, ToolList>("tool list");
    auto call = record<ToolCommand, ToolCall>("tool call products_list");
    EXPECT_EQ(call.input, std::nullopt);
    EXPECT_TRUE(call.args.empty());
    // Each --arg value is kept whole. No equals sign is required, and quotes and braces survive
    // because words() splits only on blanks.
    call = record<ToolCommand, ToolCall>("tool call t --arg a=1 --arg noequals --arg b={\"x\":1}");
    EXPECT_EQ(call.args, (Strs{"a=1", "noequals", "b={\"x\":1}"}));

    record<SchemaArgs>("schema");
    record<VersionArgs>("version");
    EXPECT_FALSE(record<UpgradeArgs>("upgrade").check);
    EXPECT_TRUE(record<UpgradeArgs>("upgrade --check").check);
}

// Each case lists the expected Paging as limit, cursor and all, in that order.
TEST_F(Records, PagingValues) {
    struct Case {
        const char* line;
        Paging want;
    };
    // "010" reads as decimal 10, not octal. 4294967295, the largest 32-bit unsigned value, is
    // accepted. --cursor=-x shows the attached form passing a value that begins with a dash.
    const Case cases[] = {
        {"products list", {}},
        {"products list --limit 0", {0u, std::nullopt, false}},
        {"products list --limit 500", {500u, std::nullopt, false}},
        {"products list --limit 010", {10u, std::nullopt, false}},
        {"products list --limit 4294967295", {4294967295u, std::nullopt, false}},
        {"products list --all --limit 50 --cursor abc", {50u, "abc", true}},
        {"products list --limit=7 --cursor=-x", {7u, "-x", false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((record<ProductsCommand, ProductsList>(c.line).paging), c.want) << c.line;
    }
}

// After --, every word is positional: --json and -x become query words, and the global json flag
// stays false.
TEST_F(Records, DoubleDashEndsOptions) {
    EXPECT_EQ((record<ContextCommand, ContextSearch>("context search -- --json -x").query),
              (Strs{"--json", "-x"}));
    EXPECT_FALSE(parsed("context search -- --json").json);
    // "-" alone is a value (standard input), not an option.
    EXPECT_EQ((record<AnswerCommand, AnswerWrite>("answer write a f --text -").text), "-");
}

}  // namespace
}  // namespace qiv
