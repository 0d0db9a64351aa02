// The chosen top-level command and the records of every command family.
//
// Each family is a std::variant of its subcommand records, declared in the
// order of the subcommands; `Commands` is the variant of the 24 top-level
// commands in the order of the command tree. Every value is carried exactly as
// typed: reading files, normalising case and applying the defaults that help
// texts name are the commands' work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qiv {

using OptText = std::optional<std::string>;
using Texts = std::vector<std::string>;

// ---- shared option groups ----

struct Paging {
    // Empty when no limit was given, so a given 0 stays distinct from none; as std::uint32_t it
    // cannot hold a negative count.
    std::optional<std::uint32_t> limit;
    OptText cursor;
    bool all = false;
    // The defaulted == compares limit, cursor and all member by member, and an empty optional
    // equals only another empty one.
    friend bool operator==(const Paging&, const Paging&) = default;
};

// One optional text per product option; an absent member means the option was not given, which
// differs from an option given as an empty string.
struct ProductFields {
    OptText name, description, stage, target_market, value_proposition, business_model, traction,
        technology, input;
    // Member-wise equality, so a value equal to ProductFields{} has every option absent.
    friend bool operator==(const ProductFields&, const ProductFields&) = default;
};

struct StorylineFields {
    OptText name, audience, angle, target_audience;
    // A vector, so the record can carry any number of messages, none included.
    Texts messages;
    OptText tone, input;
    friend bool operator==(const StorylineFields&, const StorylineFields&) = default;
};

struct OpportunityFields {
    OptText name, funder, url, description, deadline;
    // Both amounts are signed 64-bit values kept as given, with no ordering imposed between them
    // here.
    std::optional<std::int64_t> amount_min, amount_max;
    OptText currency, funding_type, input;
    friend bool operator==(const OpportunityFields&, const OpportunityFields&) = default;
};

struct ObligationFields {
    OptText title, description, category, owner;
    // watchers is a list that may be empty, unlike the single optional owner.
    Texts watchers;
    OptText due, repeat;
    // remind holds any number of signed 32-bit integers.
    std::vector<std::int32_t> remind;
    OptText input;
    friend bool operator==(const ObligationFields&, const ObligationFields&) = default;
};

// ---- account and workspace ----

struct LoginArgs {
    OptText remote;
    bool no_browser = false;
    bool with_token = false;
};

struct LogoutArgs {
    bool local_only = false;
};

// Empty records stand for subcommands with no options of their own; each is still a distinct
// alternative of its variant.
struct AuthStatus {};
struct McpHeaders {
    bool force = false;
};
using AuthCommand = std::variant<AuthStatus, McpHeaders>;

struct WorkspaceShow {};
struct WorkspaceList {};
struct WorkspaceUse {
    std::string slug;
};
using WorkspaceCommand = std::variant<WorkspaceShow, WorkspaceList, WorkspaceUse>;

struct RemoteList {};
struct RemoteAdd {
    Texts args;  // [NAME] URL: one or two values
    // The trailing underscore is there because default is a C++ keyword, as new is for
    // RemoteRename's new_.
    bool default_ = false;  // --default
    bool if_missing = false;
    bool default_if_unused = false;
    bool no_verify = false;
};
struct RemoteRemove {
    std::string name;
    bool logout = false;
};
struct RemoteRename {
    std::string old;
    std::string new_;  // NEW
};
struct RemoteUse {
    std::string name;
};
struct RemoteShow {
    OptText name;
};
using RemoteCommand =
    std::variant<RemoteList, RemoteAdd, RemoteRemove, RemoteRename, RemoteUse, RemoteShow>;

// ---- knowledge ----

struct ContextGet {
    OptText product, storyline;
};
struct ContextSearch {
    // query is a list, so a search may arrive as several words.
    Texts query;
};
using ContextCommand = std::variant<ContextGet, ContextSearch>;

struct CompanyGet {};
struct CompanyUpdate {
    OptText input;
    // set is a list of texts, each kept as typed.
    Texts set;
    // Like every optional version member, a signed 64-bit value that stays empty unless given.
    std::optional<std::int64_t> version;
};
using CompanyCommand = std::variant<CompanyGet, CompanyUpdate>;

struct ProductsList {
    Paging paging;
};
struct ProductsGet {
    std::string product;
};
struct ProductsCreate {
    ProductFields fields;
};
struct ProductsUpdate {
    std::string product;
    ProductFields fields;
    std::optional<std::int64_t> version;
};
struct ProductsArchive {
    std::string product;
};
using ProductsCommand =
    std::variant<ProductsList, ProductsGet, ProductsCreate, ProductsUpdate, ProductsArchive>;

struct StorylinesList {
    std::string product;
    Paging paging;
};
struct StorylinesGet {
    std::string id;
};
struct StorylinesCreate {
    std::string product;
    StorylineFields fields;
};
struct StorylinesUpdate {
    std::string id;
    StorylineFields fields;
    std::optional<std::int64_t> version;
};
struct StorylinesDelete {
    std::string id;
};
using StorylinesCommand = std::variant<StorylinesList, StorylinesGet, StorylinesCreate,
                                       StorylinesUpdate, StorylinesDelete>;

struct TimelineList {
    std::string product;
    Paging paging;
};
struct TimelineAdd {
    // These three are plain strings, so the record cannot mark them absent; content and date are
    // optional.
    std::string product, category, title;
    OptText content, date;
    Texts metrics;
    OptText storyline;
};
struct TimelineDelete {
    std::string id;
};
using TimelineCommand = std::variant<TimelineList, TimelineAdd, TimelineDelete>;

// ---- funding ----

struct FundingList {
    OptText status;
    Texts types;
    OptText q;
    Paging paging;
};
struct FundingGet {
    std::string id;
};
struct FundingAdd {
    OpportunityFields fields;
};
struct FundingUpdate {
    std::string id;
    OpportunityFields fields;
    std::optional<std::int64_t> version;
};
// Shared under the alias FundingCheckFit, the name that FundingCommand lists.
struct CheckFit {
    std::string id;
    OptText product;
};
using FundingCheckFit = CheckFit;
struct FundingQualify {
    std::string id;
    // yes and no are separate flags, each false unless set.
    bool yes = false;
    bool no = false;
    OptText reason;
};
using FundingCommand = std::variant<FundingList, FundingGet, FundingAdd, FundingUpdate,
                                    FundingCheckFit, FundingQualify>;

// ---- obligations ----

struct ObligationsList {
    Texts status;
    OptText category, owner;
    OptText due;  // "overdue", "week" or "month"
    OptText q;
    Paging paging;
};
struct ObligationsGet {
    std::string id;
};
struct ObligationsAdd {
    ObligationFields fields;
};
struct ObligationsUpdate {
    std::string id;
    ObligationFields fields;
    OptText evidence_url;
    std::optional<std::int64_t> version;
};
struct ObligationsStart {
    std::string id;
    std::optional<std::int64_t> version;
};
struct ObligationsResolve {
    std::string id;
    OptText note, evidence_url;
    std::optional<std::int64_t> version;
};
struct ObligationsDismiss {
    std::string id;
    std::string reason;
    bool end_series = false;
    std::optional<std::int64_t> version;
};
using ObligationsCommand =
    std::variant<ObligationsList, ObligationsGet, ObligationsAdd, ObligationsUpdate,
                 ObligationsStart, ObligationsResolve, ObligationsDismiss>;

// ---- applications and questions ----

struct AppsList {
    OptText status;
    Paging paging;
};
struct AppsGet {
    std::string id;
};
struct AppsStart {
    std::string opportunity;
    OptText product, storyline, title;
};
struct AppsUpdate {
    std::string id;
    OptText title, product, storyline;
    std::optional<std::int64_t> version;
};
struct AppsExport {
    std::string id;
};
struct SendForReview {
    std::string id;
    // Any number of reviewers, none included.
    Texts reviewers;
};
using AppsSendForReview = SendForReview;
using AppsCommand =
    std::variant<AppsList, AppsGet, AppsStart, AppsUpdate, AppsExport, AppsSendForReview>;

struct QuestionsParse {
    std::string app, text;
};
struct QuestionsSave {
    std::string app, input;
};
struct QuestionsUpdate {
    std::string app, field;
    OptText question, help_text, field_type;
    std::optional<std::int64_t> max_words, max_chars;
    // std::optional<bool> gives three states: not given, true and false.
    std::optional<bool> required;
};
struct QuestionsDelete {
    std::string app, field;
};
struct QuestionsReorder {
    std::string app;
    Texts fields;
};
using QuestionsCommand = std::variant<QuestionsParse, QuestionsSave, QuestionsUpdate,
                                      QuestionsDelete, QuestionsReorder>;

// ---- answers, reviews, memory, team ----

struct AnswerDraft {
    std::string app, field;
    // The one member with a non-empty initial value: a record built without a mode carries
    // "draft".
    std::string mode = "draft";
    OptText instructions;
};
struct AnswerWrite {
    std::string app, field, text;
};
struct AnswerEdit {
    std::string app, response, text;
};
using AnswerCommand = std::variant<AnswerDraft, AnswerWrite, AnswerEdit>;

struct ReviewsList {
    bool mine = false;
    Paging paging;
};
struct ReviewsGet {
    std::string id;
};
struct ReviewsComment {
    std::string id, body;
    OptText field;
};
using ReviewsCommand = std::variant<ReviewsList, ReviewsGet, ReviewsComment>;

struct MemoryList {
    OptText status;
    Paging paging;
};
struct MemoryCurate {
    std::string id, content, target_type, target_id;
};
struct MemoryApply {
    std::string id;
};
struct MemoryReject {
    std::string id;
    // Unlike ObligationsDismiss, whose reason is a required string, this reason may be absent.
    OptText reason;
};
using MemoryCommand = std::variant<MemoryList, MemoryCurate, MemoryApply, MemoryReject>;

struct TeamList {
    Paging paging;
};
using TeamCommand = std::variant<TeamList>;

// ---- the rest ----

struct DashboardArgs {};
struct OpenArgs {
    std::string kind;
    OptText id;
    bool browser = false;
};
struct ToolList {};
struct ToolCall {
    std::string name;
    OptText input;
    Texts args;  // every --arg KEY=VALUE, as typed
};
using ToolCommand = std::variant<ToolList, ToolCall>;
struct SchemaArgs {};
struct VersionArgs {};
struct UpgradeArgs {
    // false unless set, like every bool option in these records.
    bool check = false;
};

// The 24 top-level commands, in the order of the command tree.
using Commands =
    std::variant<LoginArgs, LogoutArgs, AuthCommand, WorkspaceCommand, RemoteCommand,
                 ContextCommand, CompanyCommand, ProductsCommand, StorylinesCommand,
                 TimelineCommand, FundingCommand, ObligationsCommand, AppsCommand,
                 QuestionsCommand, AnswerCommand, ReviewsCommand, MemoryCommand, TeamCommand,
                 DashboardArgs, OpenArgs, ToolCommand, SchemaArgs, VersionArgs, UpgradeArgs>;

}  // namespace qiv
