// Throughput of the JSON writer and of the text renderer on large results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "json/write.hpp"
#include "output/output.hpp"
#include "output/render.hpp"

namespace {

using qiv::JsonValue;

// A record like the server's list items: text with escapes and non-ASCII,
// integers, floats, booleans, nulls and nested members.
JsonValue make_record(int i) {
    JsonValue record = JsonValue::object();
    record["id"] = "a1b2c3d4-" + std::to_string(100000 + i);
    record["name"] = "Product n\xC2\xB0" + std::to_string(i) + " \xE2\x80\x94 caf\xC3\xA9 edition";
    record["status"] = i % 3 == 0 ? "open" : "in_progress";
    record["due_date"] = "2025-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10);
    record["owner"] = i % 5 == 0 ? JsonValue(nullptr) : JsonValue({{"name", "Member " + std::to_string(i % 40)}});
    record["description"] =
        "A line of text about the item, with \"quotes\", a tab\tand a line break\n"
        "and some more words so that the field is of a realistic length for a summary.";
    record["score"] = i * 0.37 + 0.001;
    record["ratio"] = 1.0 / (i + 3);
    record["version"] = i;
    record["archived"] = i % 7 == 0;
    record["tags"] = JsonValue::array({"alpha", "beta", "grant-" + std::to_string(i % 13)});
    record["metrics"] = {{"views", i * 13}, {"conversion", 0.015 * (i % 17)}, {"history", {1, 2, 3, i}}};
    record["progress"] = {{"drafted", i % 11}, {"total", 10}};
    return record;
}

JsonValue make_list(std::size_t target_bytes) {
    JsonValue list = JsonValue::array();
    std::size_t bytes = 0;
    for (int i = 0; bytes < target_bytes; ++i) {
        JsonValue record = make_record(i);
        std::string text;
        qiv::write_json_pretty(text, record);
        // Two levels deep in the list each line after the first has four
        // more blanks; then the record's own indentation, comma and line break.
        bytes += text.size() + 4 * static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 6;
        list.push_back(std::move(record));
    }
    return {{"data", std::move(list)}, {"next_cursor", "c-42"}};
}

// Times `write` on a 10 MB list; returns the size of its text.
std::size_t run_json_writer(benchmark::State& state, void (*write)(std::string&, const JsonValue&)) {
    const JsonValue value = make_list(10u << 20);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out;
        write(out, value);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    return size;
}

void BM_PrettyJson10MB(benchmark::State& state) {
    const std::size_t size = run_json_writer(state, qiv::write_json_pretty);
    state.counters["MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(BM_PrettyJson10MB)->Unit(benchmark::kMillisecond);

void BM_CompactJson10MB(benchmark::State& state) {
    run_json_writer(state, [](std::string& out, const JsonValue& value) { qiv::write_json_compact(out, value); });
}
BENCHMARK(BM_CompactJson10MB)->Unit(benchmark::kMillisecond);

void BM_TextTable10000Rows(benchmark::State& state) {
    JsonValue list = JsonValue::array();
    for (int i = 0; i < 10000; ++i) list.push_back(make_record(i));
    const JsonValue value = {{"data", std::move(list)}, {"next_cursor", "c-42"}};
    const qiv::Output text_mode{.json = false, .quiet = false};
    std::size_t size = 0;
    for (auto _ : state) {
        const std::string out = qiv::render_text(text_mode, value).value();
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_TextTable10000Rows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
