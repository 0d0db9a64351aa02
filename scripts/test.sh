#!/usr/bin/env bash
# Installs, builds (with AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs every test. The release build is made too: the tests of running out of
# memory need a qiv whose allocations fail as they do for users, which the
# sanitizers' allocator never lets happen.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
bash scripts/setup.sh
export QIV_PLAIN_BINARY="$PWD/build/release/qiv"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd build/test
ctest --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" --timeout 300
