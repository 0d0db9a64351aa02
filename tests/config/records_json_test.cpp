/*
 * Tests the JSON readers for config.json, for a server's discovery document and for a flat text
 * map, and one round trip through serialize_config. Most tests pass a literal text to
 * deserialize_config, deserialize_discovery or deserialize_text_map, then compare either the
 * record read or the exact error string, which names the cause and the line and column where
 * reading stopped. Table-driven tests share FaultCase and attach each row's name to its
 * assertions, so a failure points at the row. The discovery tests also pin a nesting limit that
 * the config reader does not have.
 */
#include "config/records_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qiv {
namespace {

// One input the reader must refuse: a label shown only in failure output, the text fed in, and the
// whole error string expected back.
struct FaultCase {
    const char* name;
    std::string text;
    std::string fault;
};

// Every fault names what was wrong and where the reader stopped.
TEST(JsonReader, ConfigFaultsNameTheCauseAndThePlace) {
    const FaultCase cases[] = {
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"white space only", "  \n ", "EOF while parsing a value at line 2 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"open object", "{", "EOF while parsing an object at line 1 column 1"},
        {"open array", "[", "EOF while parsing a list at line 1 column 1"},
        {"open string", R"({"current":"abc)", "EOF while parsing a string at line 1 column 15"},
        {"missing colon", R"({"current" 1})", "expected `:` at line 1 column 12"},
        {"missing comma in object", R"({"current":null "x":1})", "expected `,` or `}` at line 1 column 17"},
        {"missing comma in array", "[null 1]", "expected `,` or `]` at line 1 column 7"},
        {"bad literal", R"({"current":nul})", "expected ident at line 1 column 15"},
        {"bad literal in ignored member", R"({"x":tru})", "expected ident at line 1 column 9"},
        {"no value", R"({"current":x})", "expected value at line 1 column 12"},
        {"bad escape", R"({"current":"a\x"})", "invalid escape at line 1 column 15"},
        {"short hex escape", R"({"current":"\u12"})", "invalid escape at line 1 column 18"},
        {"hex escape at end", R"({"current":"\u1)", "EOF while parsing a string at line 1 column 15"},
        {"trailing surrogate alone", R"({"current":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 18"},
        {"leading surrogate then letter", R"({"current":"\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 18"},
        {"two leading surrogates", R"({"current":"\ud800\udbff"})",
         "lone leading surrogate in hex escape at line 1 column 18"},
        {"leading surrogate alone", R"({"current":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 18"},
        {"leading surrogate then another escape", R"({"current":"\ud800\n"})",
         "lone leading surrogate in hex escape at line 1 column 18"},
        {"leading surrogate at the end", R"({"current":"\ud800)", "EOF while parsing a string at line 1 column 18"},
        {"control character", "{\"current\":\"a\tb\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        {"leading zero", R"({"update_notice_at":01})", "invalid number at line 1 column 22"},
        {"minus alone", R"({"update_notice_at":-})", "invalid number at line 1 column 22"},
        {"point without digits", R"({"update_notice_at":1.})", "invalid number at line 1 column 23"},
        {"exponent without digits", R"({"update_notice_at":1e})", "invalid number at line 1 column 23"},
        {"huge float", R"({"update_notice_at":1e999})", "number out of range at line 1 column 25"},
        {"fraction in integer field", R"({"update_notice_at":1.5})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 23"},
        {"exponent in integer field", R"({"update_notice_at":1e2})",
         "invalid type: floating point `100.0`, expected i64 at line 1 column 23"},
        {"beyond 64 bits", R"({"update_notice_at":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected i64 at line 1 column 40"},
        {"above i64", R"({"update_notice_at":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 40"},
        {"string in integer field", R"({"update_notice_at":"0"})",
         "invalid type: string \"0\", expected i64 at line 1 column 23"},
        {"null in integer field", R"({"update_notice_at":null})",
         "invalid type: null, expected i64 at line 1 column 24"},
        {"integer in text field", R"({"current":1})", "invalid type: integer `1`, expected a string at line 1 column 12"},
        {"boolean in text field", R"({"current":true})",
         "invalid type: boolean `true`, expected a string at line 1 column 15"},
        {"array as map", R"({"profiles":[]})", "invalid type: sequence, expected a map at line 1 column 12"},
        {"null as map", R"({"profiles":null})", "invalid type: null, expected a map at line 1 column 16"},
        {"null as config", "null", "invalid type: null, expected struct Config at line 1 column 4"},
        {"number as config", "1", "invalid type: integer `1`, expected struct Config at line 1 column 1"},
        {"string as config", R"("abc")", "invalid type: string \"abc\", expected struct Config at line 1 column 5"},
        {"map as profile", R"({"profiles":{"x":"h"}})",
         "invalid type: string \"h\", expected struct Profile at line 1 column 20"},
        {"trailing characters", "{} x", "trailing characters at line 1 column 4"},
        {"trailing comma in object", R"({"x":1,})", "trailing comma at line 1 column 8"},
        {"trailing comma in record array", R"({"remotes":{"a":["u",]}})", "trailing comma at line 1 column 22"},
        {"key not a string", "{1:2}", "key must be a string at line 1 column 2"},
        {"bad close in ignored array", R"({"x":[1,2})", "expected `,` or `]` at line 1 column 10"},
        {"duplicate field", R"({"profiles":{},"profiles":{}})", "duplicate field `profiles` at line 1 column 25"},
        {"duplicate null optional", R"({"current":null,"current":null})",
         "duplicate field `current` at line 1 column 25"},
        {"empty profile", R"({"profiles":{"x":{}}})", "missing field `host` at line 1 column 19"},
        {"profile on several lines", "{\n  \"profiles\": {\n    \"x\": {}\n  }\n}",
         "missing field `host` at line 3 column 11"},
        {"Host spelled in capitals",
         R"({"profiles":{"x":{"Host":"h"}}})", "missing field `host` at line 1 column 29"},
        {"profile without storage",
         R"({"profiles":{"x":["h","i","n","s","m","r","s","k","p","e"]}})",
         "invalid length 10, expected struct Profile with 11 elements at line 1 column 58"},
        {"remote as empty array", R"({"remotes":{"a":[]}})",
         "invalid length 0, expected struct Remote with 2 elements at line 1 column 18"},
        {"remote array too long", R"({"remotes":{"a":["u",null,1]}})", "trailing characters at line 1 column 27"},
        {"config array too long", "[null,{},{},{},null,0,1]", "trailing characters at line 1 column 23"},
        {"record array with no comma", R"({"remotes":{"a":["u",null 1]}})", "trailing characters at line 1 column 27"},
        {"remote without url", R"({"remotes":{"a":{"last_profile":null}}})",
         "missing field `url` at line 1 column 37"},
    };
    // ASSERT_FALSE ends the whole test at the first text wrongly accepted, because calling error()
    // on a read value would not be valid; the EXPECT lets every wrong message be reported.
    for (const FaultCase& c : cases) {
        auto read = deserialize_config(c.text);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.fault) << c.name;
    }
}

// A profile written as an object with every field but storage is refused by naming storage. Only
// the message's start is compared, so the column is not pinned.
TEST(JsonReader, ProfileWithoutStorageNamesStorage) {
    const std::string text = R"({"profiles":{"x":{"host":"h","workspace_id":"i","workspace_name":"n",)"
                             R"("workspace_slug":"s","member_name":"m","role":"r","scope":"READ",)"
                             R"("key_id":"k","key_prefix":"p","expires_at":""}}})";
    auto read = deserialize_config(text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("missing field `storage` at line 1 column ")) << read.error();
}

// Unknown members are skipped whatever their shape or depth, including a 5000-deep array, and
// `-0.0E-0` is a valid number. The one known member, remotes, is still read.
TEST(JsonReader, AcceptsValidJsonItIgnores) {
    // Unknown members of any shape, at any level, are read and dropped.
    const std::string text =
        R"({"future":{"a":[1,-2.5e+3,true,false,null,"\ud83d\ude00\u00e9\n",{"b":[]},[]]},)"
        R"("remotes":{"r":{"url":"https://a.b","extra":[[[[{}]]]]}},"more":"\u00e9 \u2028 fine here",)"
        R"("n":-0.0E-0, "deep":)" +
        std::string(5000, '[') + std::string(5000, ']') + "}";
    auto read = deserialize_config(text);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->remotes.size(), 1u);
    EXPECT_EQ(read->remotes.at("r").url, "https://a.b");
    // A remote given without last_profile reads it as empty.
    EXPECT_FALSE(read->remotes.at("r").last_profile);
}

// Both an empty object and an empty array give a Config whose fields all keep their defaults, with
// any white space around them.
TEST(JsonReader, EmptyObjectAndEmptyArrayAreTheEmptyConfig) {
    for (const char* text : {"{}", "[]", " \r\n\t{ } \n"}) {
        auto read = deserialize_config(text);
        ASSERT_TRUE(read) << text << ": " << read.error();
        EXPECT_EQ(*read, Config{}) << text;
    }
}

// Covers an explicit null for an optional field, the same remote key twice, a profile in array
// form, and a discovery entry given as a two-element array.
TEST(JsonReader, FieldValues) {
    auto read = deserialize_config(
        R"({"current":"a/b","update_notice_at":-5,"default_remote":null,)"
        R"("remotes":{"x":{"url":"u1"},"x":{"url":"u2","last_profile":"p"}},)"
        R"("profiles":{"h/s":["h","i","n","s","m","r","WRITE","k","p","","file"]},)"
        R"("discovery":{"https://h":["api","mcp"]}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->current, "a/b");
    EXPECT_EQ(read->update_notice_at, -5);
    EXPECT_FALSE(read->default_remote);
    // The same key twice in one map keeps the later value.
    EXPECT_EQ(read->remotes.at("x"), (Remote{"u2", "p"}));
    EXPECT_EQ(read->profiles.at("h/s").scope, "WRITE");
    EXPECT_EQ(read->profiles.at("h/s").storage, "file");
    // The two-element array fills api and mcp only; activate stays empty, the cli versions keep
    // their defaults and the number is 0.
    EXPECT_EQ(read->discovery.at("https://h"), (Discovery{"api", "mcp", "", {}, 0}));
}

// update_notice_at reads exactly the i64 range: both ends pass, and "-0" reads as 0.
TEST(JsonReader, IntegerRange) {
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"0", 0},
        {"-0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const Case& c : cases) {
        // Each text is spliced in as the value of update_notice_at inside an otherwise empty
        // config.
        auto read = deserialize_config(std::string(R"({"update_notice_at":)") + c.text + "}");
        ASSERT_TRUE(read) << c.text << ": " << read.error();
        EXPECT_EQ(read->update_notice_at, c.value) << c.text;
    }
    // One below INT64_MIN is refused as a floating point value, shown rounded, not as an
    // out-of-range integer.
    auto below = deserialize_config(R"({"update_notice_at":-9223372036854775809})");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error(),
              "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 40");
}

// Unknown members are dropped at the top level and inside cli alike.
TEST(JsonReader, DiscoveryDocument) {
    auto minimal = deserialize_discovery(R"({"api_url":"https://a","mcp_url":"https://a/mcp","other":{"x":1}})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(*minimal, (Discovery{"https://a", "https://a/mcp", "", {}, 0}));

    auto full = deserialize_discovery(
        R"({"api_url":"a","mcp_url":"m","activate_url":"act","cli":{"min_version":"0.1.0",)"
        R"("latest_version":"0.6.0","download_url":"d","x":null},"fetched_at":77})");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(*full, (Discovery{"a", "m", "act", {"0.1.0", "0.6.0", "d"}, 77}));

    // A missing required field, a null cli, a repeated field, non-JSON text, a too-short array and
    // an invalid byte inside a string are all refused with their place.
    const FaultCase cases[] = {
        {"no mcp_url", R"({"api_url":"a"})", "missing field `mcp_url` at line 1 column 15"},
        {"cli null", R"({"api_url":"a","mcp_url":"b","cli":null})",
         "invalid type: null, expected struct CliVersions at line 1 column 39"},
        {"twice", R"({"api_url":"a","api_url":"a"})", "duplicate field `api_url` at line 1 column 24"},
        {"not an object", "<html>", "expected value at line 1 column 1"},
        {"array", R"(["a"])", "invalid length 1, expected struct Discovery with 5 elements at line 1 column 5"},
        {"bad bytes", "{\"api_url\":\"\xff\",\"mcp_url\":\"b\"}", "invalid unicode code point at line 1 column 14"},
    };
    for (const FaultCase& c : cases) {
        auto read = deserialize_discovery(c.text);
        ASSERT_FALSE(read.has_value()) << c.name;
        EXPECT_EQ(read.error(), c.fault) << c.name;
    }
}

// A member nobody reads is still checked as read ones are: a document with
// bytes or numbers that no JSON reader takes is no discovery document, and
// a configuration with them is damaged.
TEST(JsonReader, IgnoredMembersAreCheckedAsReadOnes) {
    // Each member is the value of the ignored key "x". The discovery prefix takes 33 characters,
    // so the member starts at column 34; "1e400" spans columns 34 to 38, and its fault is at 38,
    // the number's last character.
    const struct {
        const char* name;
        std::string member;
        std::string fault;
    } cases[] = {
        {"raw invalid byte", "\"\xff\"", "invalid unicode code point at line 1 column 36"},
        {"cut-off sequence", "\"a\xc3\"", "invalid unicode code point at line 1 column 37"},
        {"bytes split by an escape", "\"\xc3\\n\xa9\"", "invalid unicode code point at line 1 column 39"},
        {"lone leading surrogate", R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 40"},
        {"lone trailing surrogate", R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 40"},
        {"leading then no trailing", R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 40"},
        {"beyond a double", "1e400", "number out of range at line 1 column 38"},
        {"integer beyond a double", std::string(400, '9'), "number out of range at line 1 column 433"},
        {"in a key", "{\"\xff\":1}", "invalid unicode code point at line 1 column 37"},
        {"deep inside", "[{\"a\":[-1e999]}]", "number out of range at line 1 column 46"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults in a member that is never read must still stop the whole document.
        const std::string discovery = R"({"api_url":"a","mcp_url":"b","x":)" + c.member + "}";
        auto read = deserialize_discovery(discovery);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.fault);
        // The config is only required to fail; its longer ignored key shifts every column, so no
        // message is compared.
        EXPECT_FALSE(deserialize_config(R"({"remotes":{},"xxxxxxxxxxxxxxxxxxxxx":)" + c.member + "}"));
    }
    // Their well-formed neighbours still pass.
    for (const std::string& member :
         {std::string(R"("\ud83d\ude00 \u00e9 é")"), std::string("1e300"), std::string(300, '9')}) {
        SCOPED_TRACE(member);
        // A surrogate pair with raw UTF-8, 1e300 and a 300-digit integer all pass, while 1e400 and
        // a 400-digit integer above are refused.
        EXPECT_TRUE(deserialize_discovery(R"({"api_url":"a","mcp_url":"b","x":)" + member + "}"));
    }
}

// What a server sends may nest 128 levels of arrays and objects, no more
// (the document itself is the first level); config.json has no such limit.
TEST(JsonReader, DiscoveryNestingIsLimited) {
    // Builds a discovery document whose ignored member x is `depth` arrays deep. With the document
    // object as level one, 127 arrays make 128 levels and pass. With 128, the 128th `[` sits at
    // column 33 + 128 = 161, where the fault is reported.
    auto with_member_nested = [](std::size_t depth) {
        return R"({"api_url":"a","mcp_url":"b","x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(deserialize_discovery(with_member_nested(127)));
    auto deeper = deserialize_discovery(with_member_nested(128));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error(), "nested too deeply at line 1 column 161");
    // A 20000-deep member is refused with the same fault; only the message's start is compared,
    // since its column depends on where reading stopped.
    auto far = deserialize_discovery(with_member_nested(20000));
    ASSERT_FALSE(far);
    EXPECT_TRUE(far.error().starts_with("nested too deeply at ")) << far.error();
    // The `cli` record counts as a level too.
    const std::string in_cli = R"({"api_url":"a","mcp_url":"b","cli":{"x":)" + std::string(127, '[') +
                               std::string(127, ']') + "}}";
    // The document, the cli object and 127 arrays make 129 levels, one over the limit.
    EXPECT_FALSE(deserialize_discovery(in_cli));

    // The depth limit applies only to deserialize_discovery: config.json may nest 5000 levels.
    const std::string config = R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    EXPECT_TRUE(deserialize_config(config));
}

// A repeated key keeps its later value, as in the config's maps. Non-string values, a top-level
// array and empty text are refused, and "{}" is an empty map.
TEST(JsonReader, TextMap) {
    auto read = deserialize_text_map(R"({"h/a":"k1","h/b":"k2","h/a":"k3"})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (std::map<std::string, std::string>{{"h/a", "k3"}, {"h/b", "k2"}}));
    EXPECT_FALSE(deserialize_text_map(R"({"h/a":1})"));
    EXPECT_FALSE(deserialize_text_map(R"(["k"])"));
    EXPECT_FALSE(deserialize_text_map(""));
    auto empty = deserialize_text_map("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Every member of every record is a field: a configuration whose members
// all differ from their defaults comes back whole from its own text.
TEST(RecordsJson, EveryMemberIsWrittenAndReadBack) {
    // Every field of every record is set away from its default, so a field that serialize_config
    // leaves out or deserialize_config misreads shows up as an inequality.
    Config config;
    config.current = "current";
    config.profiles["p"] = Profile{"host", "id", "name", "slug", "member", "role", "scope", "key", "prefix", "expires",
                                   "storage"};
    config.discovery["d"] = Discovery{"api", "mcp", "activate", {"min", "latest", "download"}, 42};
    config.remotes["r"] = Remote{"url", "last"};
    config.default_remote = "default";
    config.update_notice_at = 7;
    auto back = deserialize_config(serialize_config(config));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, config);
}

TEST(JsonReader, EscapesDecode) {
    // Every JSON escape is covered, including a surrogate pair, and each decodes to its UTF-8
    // bytes; `\/` becomes a plain slash.
    auto read = deserialize_config(R"({"current":"q\"b\\s\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00"})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->current, "q\"b\\s/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace qiv
