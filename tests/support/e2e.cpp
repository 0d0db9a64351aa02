#include "support/e2e.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace qiv::test {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
    }
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    f.close();
    if (!f) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << f.rdbuf();
    if (f.bad()) {
        return std::nullopt;
    }
    return s.str();
}

Json parse_json(std::string_view text) { return Json::parse(text, nullptr, false); }

namespace {

Json read_json_file(const fs::path& path) {
    auto text = read_file(path);
    if (!text) {
        return nullptr;
    }
    return parse_json(*text);
}

}  // namespace

E2eTest::E2eTest()
    : root_("qiv-e2e"),
      home_(root_.path() / "home"),
      config_(root_.path() / "config"),
      scratch_(root_.path() / "scratch"),
      stubs_(root_.path() / "bin") {
    fs::create_directories(home_);
    fs::create_directories(scratch_);
}

void E2eTest::write_config(const Json& config) const { write_file(config_path(), config.dump(2)); }

void E2eTest::write_credentials(const Json& credentials) const {
    write_file(credentials_path(), credentials.dump(2));
    std::error_code ec;
    fs::permissions(credentials_path(), fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
}

Json E2eTest::read_config() const { return read_json_file(config_path()); }

Json E2eTest::read_credentials() const { return read_json_file(credentials_path()); }

fs::path E2eTest::stub_program(const std::string& name, const std::string& body) const {
    fs::path p = stubs_ / name;
    write_file(p, "#!/bin/sh\n" + body + "\n");
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        ADD_FAILURE() << "cannot make " << p << " executable: " << ec.message();
    }
    return p;
}

RunOptions E2eTest::prepare(RunOptions opts) const {
    std::map<std::string, std::optional<std::string>> env;
    env["HOME"] = home_.string();
    env["QIV_CONFIG_DIR"] = config_.string();
    env["PATH"] = stubs_.string() + ":" + outer_path();
    for (const auto& [k, v] : base_env) {
        env[k] = v;
    }
    for (const auto& [k, v] : opts.env) {
        env[k] = v;
    }
    opts.env = std::move(env);
    return opts;
}

RunResult E2eTest::run(const std::vector<std::string>& args, RunOptions opts) const {
    return run_qiv(args, prepare(std::move(opts)));
}

RunResult E2eTest::run_other(const std::string& path, const std::vector<std::string>& args,
                             RunOptions opts) const {
    return run_program(path, args, prepare(std::move(opts)));
}

RunResult E2eTest::run_other_tty(const std::string& path, const std::vector<std::string>& args,
                                 RunOptions opts, const TtyOptions& tty) const {
    return run_program_tty(path, args, prepare(std::move(opts)), tty);
}

RunResult E2eTest::run_tty(const std::vector<std::string>& args, RunOptions opts,
                           const TtyOptions& tty) const {
    return run_qiv_tty(args, prepare(std::move(opts)), tty);
}

}  // namespace qiv::test
