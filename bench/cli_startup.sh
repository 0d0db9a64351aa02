#!/usr/bin/env bash
# Times commands that need no network against /bin/true.
#   bench/cli_startup.sh [path/to/qiv]
set -euo pipefail
cd "$(dirname "$0")/.."
qiv=${1:-build/release/qiv}
[[ -x $qiv ]] || bash scripts/setup.sh >/dev/null
command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }
cfg=$(mktemp -d)
trap 'rm -rf "$cfg"' EXIT
QIV_CONFIG_DIR=$cfg hyperfine -N --warmup 20 --runs 300 \
    "/bin/true" \
    "$qiv --version" \
    "$qiv schema --json"
