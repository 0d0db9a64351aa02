#!/usr/bin/env bash
# Times `qiv --json workspace show` (discovery cached: one tool call) against
# curl making the same JSON-RPC request to a local fake server.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIV_TESTS=ON -DQIV_BENCH=ON >/dev/null
cmake --build build/bench --target qiv bench_fake_server >/dev/null

work=$(mktemp -d)
mkfifo "$work/hold"
build/bench/bench/bench_fake_server <"$work/hold" >"$work/url" &
server=$!
exec 3>"$work/hold"
trap 'exec 3>&-; wait $server 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [[ -s $work/url ]] && break; sleep 0.1; done
url=$(head -1 "$work/url")

export QIV_CONFIG_DIR=$work/config QIV_API_KEY=bench-key QIV_NO_UPDATE_NOTIFIER=1
build/bench/qiv --json --remote "$url" workspace show >/dev/null   # caches the discovery document
body='{"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"workspace_get"}}'
hyperfine -N --warmup 10 --runs 200 \
    "build/bench/qiv --json --remote $url workspace show" \
    "curl -s -X POST -H 'Authorization: Bearer bench-key' -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' -d '$body' $url/mcp"
