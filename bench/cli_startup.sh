#!/usr/bin/env bash
# Times commands that need no network against /bin/true.
#   bench/cli_startup.sh [path/to/qiv]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build
bench_work
qiv=${1:-build/bench/qiv}
QIV_CONFIG_DIR=$work hyperfine -N --warmup 20 --runs 300 \
    "/bin/true" \
    "$qiv --version" \
    "$qiv schema --json"
