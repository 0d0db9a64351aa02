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
bench_work

# The release: a `qiv` that answers --version, padded to 30 MB with bytes
# that do not compress.
mkdir -p "$work/release" "$work/install"
{ printf '#!/bin/sh\necho "qiv 0.6.0"\nexit 0\n'; head -c 30000000 /dev/urandom; } >"$work/release/qiv"
chmod 755 "$work/release/qiv"
archive=$work/qiv-x86_64-unknown-linux-gnu.tar.gz
tar -czf "$archive" -C "$work/release" qiv
sums="$(sha256sum "$archive" | cut -c1-64)  qiv-x86_64-unknown-linux-gnu.tar.gz"
echo "archive: $(stat -c %s "$archive") bytes"

server=build/bench/bench/bench_release_server
bench_serve "$server" "$archive" "$sums"
url_good=$url
bench_serve "$server" "$archive" "$(printf '%064d' 0)"
url_bad=$url
bench_serve "$server" "$archive" -
url_nosums=$url

export QIV_CONFIG_DIR=$work/config QIV_NO_UPDATE_NOTIFIER=1
release=/releases/0.6.0/qiv-x86_64-unknown-linux-gnu.tar.gz
hyperfine -N --warmup 3 --runs 30 -i \
    --prepare "cp build/bench/qiv $work/install/qiv" \
    "curl -s -o /dev/null $url_good$release" \
    "$work/install/qiv --json --remote $url_nosums upgrade" \
    "$work/install/qiv --json --remote $url_bad upgrade" \
    "$work/install/qiv --json --remote $url_good upgrade"
