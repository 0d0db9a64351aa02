#!/usr/bin/env bash
# Times `qiv --json products list --all` over 10,000 products (50 pages of
# 200, ~4.5 MB of answers, each page carried twice: as structuredContent and
# as JSON text) against curl making the same 50 requests one after another on
# one keep-alive connection; then qiv's peak memory and where its time goes,
# phase by phase (bench_paged_list).
#   bench/products_list_all.sh [hyperfine options...]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build bench_paged_server bench_paged_list
bench_serve build/bench/bench/bench_paged_server
qiv=build/bench/qiv

# curl: the 50 requests that qiv sends, one after another in one process,
# so they share one connection.
mkdir "$work/pages"
build/bench/bench/bench_paged_server --dump-pages "$work/pages"
{
    echo 'silent'
    for n in $(seq 0 49); do
        ((n > 0)) && echo 'next'
        echo "url = \"$url/mcp\""
        echo 'header = "Authorization: Bearer bench-key"'
        echo 'header = "Content-Type: application/json"'
        echo 'header = "Accept: application/json"'
        echo 'header = "MCP-Protocol-Version: 2025-11-25"'
        echo 'header = "Mcp-Method: tools/call"'
        echo 'header = "Mcp-Name: products_list"'
        echo "data-binary = \"@$work/pages/request-$n.json\""
    done
} >"$work/curl.conf"

export QIV_CONFIG_DIR=$work/config QIV_API_KEY=bench-key QIV_NO_UPDATE_NOTIFIER=1
command=("$qiv" --json --remote "$url" products list --all)
"${command[@]}" >"$work/out.json"   # caches the discovery document; checks the result
[[ $(grep -c '"id":' "$work/out.json") == 10000 ]] || { echo "qiv did not list 10,000 products" >&2; exit 1; }
echo "answers: $(cat "$work"/pages/page-*.json | wc -c) bytes; qiv's output: $(wc -c <"$work/out.json") bytes"

hyperfine -N --warmup 5 --runs 40 "$@" \
    "${command[*]}" \
    "curl -K $work/curl.conf"

peak=0
for _ in 1 2 3 4 5; do
    kb=$( { /usr/bin/time -f '%M' "${command[@]}" >/dev/null; } 2>&1 | tail -1)
    ((kb > peak)) && peak=$kb
done
echo "qiv's peak RSS: $((peak / 1024)) MiB ($peak KiB)"

echo "where the time goes:"
build/bench/bench/bench_paged_list --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null |
    grep -E '^BM_.*_mean'
