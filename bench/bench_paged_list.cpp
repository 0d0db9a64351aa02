// Where the time of `products list --all` over 10,000 products goes, phase by
// phase, on the pages of product_pages.hpp: parsing the 50 answers
// (nlohmann/json and RapidJSON without building anything), parsing them and
// building the values, the walk that gathers the items, writing the result as
// pretty JSON and freeing it; then, with the pages served on 127.0.0.1, the
// transfer of the 50 answers on one connection and the whole walk.
//
// The phases without the server run first: the program has one thread, and
// once the server's threads exist the allocator takes a lock on every call.
#include <benchmark/benchmark.h>
#if defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <string>
#include <vector>

#include "api/http_client.hpp"
#include "api/session.hpp"
#include "commands/data_context.hpp"
#include "commands/paging.hpp"
#include "json/parse.hpp"
#include "product_pages.hpp"

namespace {

using qiv::JsonValue;

const std::vector<std::string>& answers() {
    static const std::vector<std::string> all = bench::all_answers();
    return all;
}

std::size_t answer_bytes() {
    std::size_t bytes = 0;
    for (const std::string& a : answers()) bytes += a.size();
    return bytes;
}

// Reading the 50 answers into values, as the tool client does (freeing
// them is not timed).
void BM_ParseAndBuild(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<JsonValue> values;
        values.reserve(answers().size());
        for (const std::string& a : answers()) {
            auto value = qiv::parse_json(a, qiv::answer_json_bounds);
            values.push_back(std::move(*value));
        }
        state.PauseTiming();
        values.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes()));
}
BENCHMARK(BM_ParseAndBuild)->Unit(benchmark::kMillisecond);

// A handler that builds nothing: what RapidJSON's reading alone costs, on a
// copy as the fast reader makes one.
struct NoEvents : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NoEvents> {
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
};

void BM_ParseOnlyRapidJson(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& a : answers()) {
            std::string copy = a;
            rapidjson::InsituStringStream stream(copy.data());
            NoEvents handler;
            rapidjson::Reader reader;
            constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
            benchmark::DoNotOptimize(reader.Parse<flags>(stream, handler).IsError());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes()));
}
BENCHMARK(BM_ParseOnlyRapidJson)->Unit(benchmark::kMillisecond);

// A reader that builds nothing: what parsing alone costs with nlohmann/json.
struct NoValues : nlohmann::json_sax<JsonValue> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_ParseOnlyNlohmann(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& a : answers()) {
            NoValues sax;
            benchmark::DoNotOptimize(JsonValue::sax_parse(a, &sax));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes()));
}
BENCHMARK(BM_ParseOnlyNlohmann)->Unit(benchmark::kMillisecond);

// The walk of `products list --all` with each page read from its answer and
// unwrapped as the tool client does, without the network.
JsonValue walk_answers() {
    qiv::DataPorts ports;
    ports.call_tool = [](std::string_view, const JsonValue& arguments,
                         qiv::JsonBounds bounds) -> qiv::Result<JsonValue> {
        const auto cursor = arguments.find("cursor");
        const int n = cursor == arguments.end() ? 0 : std::stoi(cursor->get<std::string>().substr(1));
        auto answer = qiv::parse_json(answers()[static_cast<std::size_t>(n)], bounds);
        return std::move((*answer)["result"]["structuredContent"]);
    };
    qiv::DataContext cx(std::move(ports), "http://127.0.0.1", qiv::Output{.json = true, .quiet = false}, false);
    auto result = qiv::list_paged(cx, "products_list", JsonValue::object(), qiv::Paging{.limit = {}, .cursor = {}, .all = true});
    if (!result) throw std::runtime_error(result.error().message);
    return std::move(*result);
}

void BM_WalkWithoutNetwork(benchmark::State& state) {
    for (auto _ : state) {
        JsonValue all = walk_answers();
        benchmark::DoNotOptimize(all);
        state.PauseTiming();
        all = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WalkWithoutNetwork)->Unit(benchmark::kMillisecond);

const JsonValue& the_result() {
    static const JsonValue all = walk_answers();
    return all;
}

// Into memory that earlier rounds have touched already: the writing alone.
void BM_WritePretty(benchmark::State& state) {
    std::string out;
    for (auto _ : state) {
        out.clear();
        qiv::write_json_pretty(out, the_result());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WritePretty)->Unit(benchmark::kMillisecond);

void BM_FreeResult(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        JsonValue copy = the_result();
        state.ResumeTiming();
        copy = nullptr;
    }
}
BENCHMARK(BM_FreeResult)->Unit(benchmark::kMillisecond);

// From here on the pages come from the server.
bench::PagedServer& server() {
    static bench::PagedServer instance;
    return instance;
}

qiv::HttpClient quiet_client() {
    qiv::HttpClient http(false);
    http.env = [](const char*) { return std::optional<std::string>(); };
    return http;
}

// The 50 requests and their answers on one connection, nothing parsed.
void BM_Transfer(benchmark::State& state) {
    const qiv::HttpClient http = quiet_client();
    std::vector<qiv::HttpRequest> requests;
    for (int n = 0; n < bench::page_count; ++n) {
        qiv::HttpRequest r;
        r.method = "POST";
        r.url = server().url() + "/mcp";
        r.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
        r.body = bench::request_of_page(n);
        r.follow_redirects = false;
        requests.push_back(std::move(r));
    }
    for (auto _ : state) {
        for (const qiv::HttpRequest& r : requests) {
            auto answer = http.send(r);
            if (!answer) state.SkipWithError("no answer");
            benchmark::DoNotOptimize(answer->body.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_bytes()));
}
BENCHMARK(BM_Transfer)->Unit(benchmark::kMillisecond);

// The whole walk in process: transfer, parsing, values, gathering.
void BM_ListAll(benchmark::State& state) {
    const qiv::Session s{.mcp_url = server().url() + "/mcp",
                         .server = server().url(),
                         .key = "k",
                         .http = quiet_client(),
                         .output = qiv::Output{.json = true, .quiet = false},
                         .interactive = false};
    for (auto _ : state) {
        qiv::DataContext cx = qiv::session_context(s);
        auto all = qiv::list_paged(cx, "products_list", JsonValue::object(), qiv::Paging{.limit = {}, .cursor = {}, .all = true});
        if (!all) state.SkipWithError(all.error().message.c_str());
        benchmark::DoNotOptimize(all);
        state.PauseTiming();
        all = JsonValue(nullptr);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
