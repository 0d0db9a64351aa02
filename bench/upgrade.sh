#!/usr/bin/env bash
# Times `qiv upgrade` of a 30 MB release from a local fake server, in steps:
#   curl fetching the archive                 (the transfer itself)
#   qiv, release without a checksum file      (start, discovery, the archive download)
#   qiv, release with a wrong checksum        (... and the checksum file and the digest)
#   qiv, the whole upgrade                    (... and writing, unpacking, self-test, swap)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench_build bench_release_server

work=$(mktemp -d)
servers=()
cleanup() {
    for fd in "${holds[@]:-}"; do [[ -n $fd ]] && eval "exec $fd>&-"; done
    for pid in "${servers[@]:-}"; do [[ -n $pid ]] && wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
holds=()
trap cleanup EXIT

# The release: a `qiv` that answers --version, padded to 30 MB with bytes
# that do not compress.
mkdir -p "$work/release" "$work/install"
{ printf '#!/bin/sh\necho "qiv 0.6.0"\nexit 0\n'; head -c 30000000 /dev/urandom; } >"$work/release/qiv"
chmod 755 "$work/release/qiv"
archive=$work/qiv-x86_64-unknown-linux-gnu.tar.gz
tar -czf "$archive" -C "$work/release" qiv
sums="$(sha256sum "$archive" | cut -c1-64)  qiv-x86_64-unknown-linux-gnu.tar.gz"
echo "archive: $(stat -c %s "$archive") bytes"

# start_server NAME CHECKSUM-TEXT: sets url_NAME.
start_server() {
    local name=$1 text=$2 fd
    mkfifo "$work/hold-$name"
    build/bench/bench/bench_release_server "$archive" "$text" <"$work/hold-$name" >"$work/url-$name" &
    servers+=($!)
    exec {fd}>"$work/hold-$name"
    holds+=("$fd")
    for _ in $(seq 50); do [[ -s $work/url-$name ]] && break; sleep 0.1; done
    printf -v "url_$name" '%s' "$(head -1 "$work/url-$name")"
}
start_server good "$sums"
start_server bad "$(printf '%064d' 0)"
start_server nosums -

export QIV_CONFIG_DIR=$work/config QIV_NO_UPDATE_NOTIFIER=1
release=/releases/0.6.0/qiv-x86_64-unknown-linux-gnu.tar.gz
hyperfine -N --warmup 3 --runs 30 -i \
    --prepare "cp build/bench/qiv $work/install/qiv" \
    "curl -s -o /dev/null $url_good$release" \
    "$work/install/qiv --json --remote $url_nosums upgrade" \
    "$work/install/qiv --json --remote $url_bad upgrade" \
    "$work/install/qiv --json --remote $url_good upgrade"
