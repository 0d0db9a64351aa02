#!/usr/bin/env bash
# Times `qiv --json workspace show` (discovery cached: one tool call) against
# curl making the same JSON-RPC request to a local fake server.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build bench_fake_server
bench_serve build/bench/bench/bench_fake_server

export QIV_CONFIG_DIR=$work/config QIV_API_KEY=bench-key QIV_NO_UPDATE_NOTIFIER=1
build/bench/qiv --json --remote "$url" workspace show >/dev/null   # caches the discovery document
body='{"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{},"name":"workspace_get"}}'
hyperfine -N --warmup 10 --runs 200 \
    "build/bench/qiv --json --remote $url workspace show" \
    "curl -s -X POST -H 'Authorization: Bearer bench-key' -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' -d '$body' $url/mcp"
