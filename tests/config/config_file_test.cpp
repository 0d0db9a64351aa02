#include "config/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/addresses.hpp"
#include "config/records_json.hpp"
#include "config_test_util.hpp"
#include "support/children.hpp"
#include "support/e2e.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace qiv {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;

using test::read_all;
using test::write_all;

class ConfigFileTest : public ::testing::Test {
protected:
    EnvGuard env{"QIV_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME", "HOME", "USERPROFILE"};
    TempDir tmp{"qiv-config"};
    fs::path dir() const { return tmp.path() / "cfg"; }
    void SetUp() override { EnvGuard::set("QIV_CONFIG_DIR", dir().string()); }
};

TEST(ConfigDir, Precedence) {
    EnvGuard env{"QIV_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME", "HOME", "USERPROFILE"};
    // Never the working folder: keys would land wherever the user stands. An
    // empty variable counts as unset; without any folder the command fails.
    const char* const no_folder = nullptr;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> vars;
        const char* dir;
    } cases[] = {
        {"QIV_CONFIG_DIR wins", {{"QIV_CONFIG_DIR", "/c"}, {"APPDATA", "/a"}, {"HOME", "/h"}}, "/c"},
        {"empty QIV_CONFIG_DIR counts as unset", {{"QIV_CONFIG_DIR", ""}, {"HOME", "/h"}}, "/h/.config/qiv"},
        {"APPDATA before XDG", {{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a/qiv"},
        {"empty APPDATA counts as unset", {{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}}, "/x/qiv"},
        {"XDG", {{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/qiv"},
        {"empty XDG is passed over", {{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/qiv"},
        {"HOME before USERPROFILE", {{"HOME", "/h"}, {"USERPROFILE", "/u"}}, "/h/.config/qiv"},
        {"empty HOME counts as unset", {{"HOME", ""}, {"USERPROFILE", "/u"}}, "/u/.config/qiv"},
        {"USERPROFILE", {{"USERPROFILE", "/u"}}, "/u/.config/qiv"},
        {"invalid UTF-8 counts as unset", {{"QIV_CONFIG_DIR", "/c\xff"}, {"HOME", "/h"}}, "/h/.config/qiv"},
        {"nothing set", {}, no_folder},
        {"all empty", {{"QIV_CONFIG_DIR", ""}, {"APPDATA", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", ""},
                       {"USERPROFILE", ""}}, no_folder},
        {"empty HOME, no USERPROFILE", {{"HOME", ""}}, no_folder},
        {"empty APPDATA, no HOME", {{"APPDATA", ""}}, no_folder},
    };
    for (const Case& c : cases) {
        for (const char* name : {"QIV_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME", "HOME", "USERPROFILE"}) {
            EnvGuard::unset(name);
        }
        for (const auto& [name, value] : c.vars) EnvGuard::set(name, value);
        const Result<fs::path> dir = config_dir();
        if (c.dir != nullptr) {
            EXPECT_EQ(dir, fs::path(c.dir)) << c.name;
            continue;
        }
        ASSERT_FALSE(dir) << c.name << ": " << dir->string();
        EXPECT_EQ(dir.error(), CliError::local("no folder for the configuration: set HOME or QIV_CONFIG_DIR"))
            << c.name;
        // Every file of the folder fails alike, and nothing is read or written.
        EXPECT_EQ(config_path().error(), dir.error()) << c.name;
        EXPECT_EQ(load_config().error(), dir.error()) << c.name;
        EXPECT_EQ(save_config(Config{}).error(), dir.error()) << c.name;
    }
    EnvGuard::set("QIV_CONFIG_DIR", "/c");
    EXPECT_EQ(config_path(), fs::path("/c/config.json"));
}

TEST_F(ConfigFileTest, MissingFileLoadsTheDefaultRemoteWithoutWriting) {
    auto config = load_config();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_TRUE(config->profiles.empty());
    EXPECT_FALSE(config->current);
    ASSERT_EQ(config->remotes.size(), 1u);
    const auto& [name, remote] = *config->remotes.begin();
    EXPECT_EQ(remote.url, builtin_server());
    EXPECT_FALSE(remote.last_profile);
    EXPECT_EQ(config->default_remote, name);
    EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(ConfigFileTest, EmptyBracesLoadLikeAMissingFile) {
    auto missing = load_config();
    fs::create_directories(dir());
    write_all(dir() / "config.json", "{}");
    auto braces = load_config();
    ASSERT_TRUE(missing && braces);
    EXPECT_EQ(*missing, *braces);
    EXPECT_EQ(read_all(dir() / "config.json"), "{}");
}

TEST_F(ConfigFileTest, LoadErrors) {
    fs::create_directories(dir());
    const std::string path = (dir() / "config.json").string();

    write_all(dir() / "config.json", "");
    auto empty = load_config();
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, "LOCAL");
    EXPECT_EQ(empty.error().exit_code, 1);
    EXPECT_EQ(empty.error().message, path + " is not valid: EOF while parsing a value at line 1 column 0");

    write_all(dir() / "config.json", R"({"profiles":{"x":{}}})");
    auto missing_host = load_config();
    ASSERT_FALSE(missing_host);
    EXPECT_EQ(missing_host.error().message, path + " is not valid: missing field `host` at line 1 column 19");

    write_all(dir() / "config.json", "{\"current\":\"\xff\"}");
    auto not_utf8 = load_config();
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error().message, "cannot read " + path + ": stream did not contain valid UTF-8");

    fs::remove(dir() / "config.json");
    fs::create_directory(dir() / "config.json");
    auto folder = load_config();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "cannot read " + path + ": Is a directory");
}

// A file written by this program, with every kind of value.
const char* const full_config = R"({
  "current": "a.example/team",
  "profiles": {
    "a.example/team": {
      "host": "https://a.example",
      "workspace_id": "w1",
      "workspace_name": "Team \"A\"\\ é",
      "workspace_slug": "team",
      "member_name": "Ann\n",
      "role": "OWNER",
      "scope": "WRITE",
      "key_id": "k1",
      "key_prefix": "qv_12",
      "expires_at": "",
      "storage": "file"
    }
  },
  "discovery": {
    "https://a.example": {
      "api_url": "https://a.example/api",
      "mcp_url": "https://a.example/mcp",
      "activate_url": "",
      "cli": {
        "min_version": "0.1.0",
        "latest_version": "",
        "download_url": "https://dl/x"
      },
      "fetched_at": 1700000000
    }
  },
  "remotes": {
    "a": {
      "url": "https://a.example",
      "last_profile": "a.example/team"
    },
    "b": {
      "url": "http://b:8080",
      "last_profile": null
    }
  },
  "default_remote": null,
  "update_notice_at": -5
})";

TEST_F(ConfigFileTest, WritingReproducesAFileWrittenByThisProgram) {
    auto read = deserialize_config(full_config);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(serialize_config(*read), full_config);
    EXPECT_EQ(read->profiles.at("a.example/team").workspace_name, "Team \"A\"\\ \xC3\xA9");
    EXPECT_EQ(read->discovery.at("https://a.example").cli.download_url, "https://dl/x");

    fs::create_directories(dir());
    write_all(dir() / "config.json", full_config);
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_config(*loaded));
    EXPECT_EQ(read_all(dir() / "config.json"), full_config);
}

TEST(ConfigWriter, EmptyConfigAndControlCharacters) {
    EXPECT_EQ(serialize_config(Config{}),
              "{\n  \"current\": null,\n  \"profiles\": {},\n  \"discovery\": {},\n  \"remotes\": {},\n"
              "  \"default_remote\": null,\n  \"update_notice_at\": 0\n}");
    Config c;
    c.current = std::string("\x01\x1f\t/\x7f", 5);
    const std::string text = serialize_config(c);
    EXPECT_NE(text.find(R"("current": "\u0001\u001f\t/)" "\x7f" R"(")"), std::string::npos) << text;
    auto back = deserialize_config(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->current, c.current);
}

TEST(ConfigWriter, MissingOptionalsAreWrittenAsNullAndUnknownMembersDropped) {
    auto read = deserialize_config(R"({"remotes":{"r":{"url":"https://r.x","future":1}},"future":{"x":[]}})");
    ASSERT_TRUE(read);
    const std::string text = serialize_config(*read);
    EXPECT_NE(text.find("\"current\": null"), std::string::npos);
    EXPECT_NE(text.find("\"last_profile\": null"), std::string::npos);
    EXPECT_EQ(text.find("future"), std::string::npos);
}

Profile full_profile_on(const std::string& host, const std::string& slug) {
    Profile p;
    p.host = host;
    p.workspace_id = "id-" + slug;
    p.workspace_name = slug;
    p.workspace_slug = slug;
    p.storage = "file";
    return p;
}

TEST(Migration, GivesEachServerOneRemote) {
    Config c;
    c.profiles["s1.example/b"] = full_profile_on("https://s1.example", "b");
    c.profiles["s1.example/a"] = full_profile_on("https://s1.example", "a");
    c.profiles["s2.other.org/z"] = full_profile_on("https://s2.other.org", "z");
    migrate_config(c);
    const std::string builtin = *find_remote_by_url(c, builtin_server());
    EXPECT_EQ(c.default_remote, builtin);
    ASSERT_EQ(c.remotes.size(), 3u);
    EXPECT_FALSE(c.remotes.at(builtin).last_profile);
    EXPECT_EQ(c.remotes.at("s1"), (Remote{"https://s1.example", "s1.example/a"}));
    EXPECT_EQ(c.remotes.at("s2"), (Remote{"https://s2.other.org", "s2.other.org/z"}));
}

TEST(Migration, KeepsADefaultRemoteAndSkipsConfigsWithRemotes) {
    Config c;
    c.default_remote = "gone";
    migrate_config(c);
    EXPECT_EQ(c.default_remote, "gone");
    EXPECT_EQ(c.remotes.size(), 1u);

    Config with_remote;
    with_remote.remotes["x"] = Remote{"https://x.y", std::nullopt};
    with_remote.profiles["p.q/s"] = full_profile_on("https://p.q", "s");
    const Config before = with_remote;
    migrate_config(with_remote);
    EXPECT_EQ(with_remote, before);
}

TEST_F(ConfigFileTest, RemovingEveryRemoteBringsTheDefaultBack) {
    Config c;
    c.default_remote = "old";
    ASSERT_TRUE(save_config(c));
    const std::string on_disk = read_all(dir() / "config.json");
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->remotes.size(), 1u);
    EXPECT_EQ(loaded->default_remote, "old");
    EXPECT_EQ(read_all(dir() / "config.json"), on_disk);  // loading never writes
}

TEST_F(ConfigFileTest, SaveCreatesMissingFoldersAndLeavesNoTemporaryFile) {
    EnvGuard::set("QIV_CONFIG_DIR", (dir() / "deep" / "er").string());
    ASSERT_TRUE(save_config(Config{}));
    EXPECT_TRUE(fs::is_regular_file(dir() / "deep" / "er" / "config.json"));
    struct stat st{};
    ASSERT_EQ(::stat((dir() / "deep" / "er").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& entry : fs::directory_iterator(dir() / "deep" / "er")) {
        EXPECT_EQ(entry.path().filename(), "config.json");
    }
}

TEST_F(ConfigFileTest, LeftoverTemporaryFileIsHarmless) {
    fs::create_directories(dir());
    write_all(dir() / "config.tmp", "garbage");
    write_all(dir() / "config.json.1.0.tmp", "garbage");
    auto loaded = load_config();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save_config(*loaded));
    auto again = load_config();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *loaded);
}

TEST_F(ConfigFileTest, KeyFilesAreOwnerOnlyEvenOverAWiderFile) {
    fs::create_directories(dir());
    const fs::path target = dir() / "credentials.json";
    write_all(target, "{}");
    ::chmod(target.c_str(), 0666);
    ASSERT_TRUE(write_atomic(target, R"({"a/b":"secret"})", true));
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_all(target), R"({"a/b":"secret"})");

    ASSERT_TRUE(write_atomic(dir() / "plain.json", "x", false));
    ASSERT_EQ(::stat((dir() / "plain.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077 & ~0044, 0u);  // never group- or world-writable
}

TEST_F(ConfigFileTest, WriteFailuresNameTheTargetAndKeepIt) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(dir());
    const fs::path target = dir() / "config.json";
    write_all(target, "old");
    ::chmod(dir().c_str(), 0500);
    auto r = write_atomic(target, "new", false);
    ::chmod(dir().c_str(), 0700);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "LOCAL");
    EXPECT_EQ(r.error().message, "cannot write " + target.string() + ": Permission denied");
    EXPECT_EQ(read_all(target), "old");
}

TEST_F(ConfigFileTest, FileInPlaceOfAFolderFailsNamingTheTarget) {
    fs::create_directories(dir());
    write_all(dir() / "file", "x");
    auto nested = write_atomic(dir() / "file" / "sub" / "config.json", "new", false);
    ASSERT_FALSE(nested);
    EXPECT_TRUE(nested.error().message.as_sent().starts_with("cannot write " + (dir() / "file" / "sub" / "config.json").string() + ": "));
}

TEST_F(ConfigFileTest, RenameFailureRemovesTheTemporaryFile) {
    fs::create_directories(dir() / "config.json" / "occupied");  // a non-empty folder cannot be replaced
    auto r = save_config(Config{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.as_sent().starts_with("cannot write " + (dir() / "config.json").string() + ": "));
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

// Several processes saving at once never leave a file that does not read.
TEST_F(ConfigFileTest, ConcurrentSavesNeverCorruptTheFile) {
    constexpr int children = 4;
    constexpr int saves = 60;
    test::run_children(children, [](int child) {
        Config c;
        // Sizes differ per child so that a mixed file would show.
        for (int i = 0; i < 20 * (child + 1); ++i) {
            c.profiles["h/" + std::to_string(i)] = full_profile_on("https://h" + std::to_string(child), std::to_string(i));
        }
        for (int i = 0; i < saves; ++i) {
            c.update_notice_at = i;
            if (!save_config(c)) return 2;
            if (!load_config()) return 3;
        }
        return 0;
    });
    auto last = load_config();
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->update_notice_at, saves - 1);
    for (const auto& entry : fs::directory_iterator(dir())) {
        EXPECT_EQ(entry.path().filename(), "config.json");
    }
}

// A symbolic link at the target (a dotfile manager's) stays a link: the file
// it leads to, through any chain of links, is the one replaced.
TEST_F(ConfigFileTest, WritesGoThroughSymbolicLinks) {
    fs::create_directories(dir());
    const fs::path real = tmp.path() / "dotfiles" / "keys.json";
    fs::create_directories(real.parent_path());
    write_all(real, "old");
    fs::create_symlink(real, tmp.path() / "dotfiles" / "hop");
    const fs::path link = dir() / "credentials.json";
    fs::create_symlink(fs::path("..") / "dotfiles" / "hop", link);  // relative to the link's folder

    ASSERT_TRUE(write_atomic(link, "new", true));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(tmp.path() / "dotfiles" / "hop"));
    EXPECT_EQ(read_all(real), "new");
    struct stat st{};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const auto& entry : fs::directory_iterator(real.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }

    // A link to a file that does not exist yet makes that file.
    fs::create_symlink(tmp.path() / "dotfiles" / "later.json", dir() / "config.json");
    ASSERT_TRUE(save_config(Config{}));
    EXPECT_TRUE(fs::is_symlink(dir() / "config.json"));
    EXPECT_TRUE(fs::is_regular_file(tmp.path() / "dotfiles" / "later.json"));

    // A loop of links is an error naming the target.
    fs::create_symlink(dir() / "loop-b", dir() / "loop-a");
    fs::create_symlink(dir() / "loop-a", dir() / "loop-b");
    auto looped = write_atomic(dir() / "loop-a", "x", false);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().message, "cannot write " + (dir() / "loop-a").string() + ": " + std::strerror(ELOOP));
}

// Only regular files of at most 16 MiB are read, and a FIFO is found without
// waiting for a writer.
TEST_F(ConfigFileTest, ReadsOnlySmallRegularFiles) {
    fs::create_directories(dir());
    const fs::path path = dir() / "config.json";
    auto missing = read_config_file(path);
    ASSERT_TRUE(missing) << "missing is no error";
    EXPECT_FALSE(*missing);

    write_all(path, "{}");
    auto small = read_config_file(path);
    ASSERT_TRUE(small);
    EXPECT_EQ(*small, std::optional<std::string>("{}"));

    fs::resize_file(path, max_config_file_bytes);
    auto largest = read_config_file(path);
    ASSERT_TRUE(largest);
    EXPECT_EQ((*largest)->size(), max_config_file_bytes);
    fs::resize_file(path, max_config_file_bytes + 1);
    auto too_large = read_config_file(path);
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error().message, "cannot read " + path.string() + ": the file is too large");

    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto fifo = read_config_file(path);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message, "cannot read " + path.string() + ": not a regular file");
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "cannot read " + path.string() + ": not a regular file");

    fs::remove(path);
    fs::create_symlink("/dev/zero", path);
    auto device = read_config_file(path);
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().message, "cannot read " + path.string() + ": not a regular file");
}

TEST(ProfileHosts, InNameOrderWithRepeats) {
    Config c;
    c.profiles["b"] = full_profile_on("https://two", "b");
    c.profiles["a"] = full_profile_on("https://one", "a");
    c.profiles["c"] = full_profile_on("https://one", "c");
    EXPECT_EQ(profile_hosts(c), (std::vector<std::string>{"https://one", "https://two", "https://one"}));
}

}  // namespace
}  // namespace qiv
