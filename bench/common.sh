# The shared steps of the scripts that time whole commands (sourced by them):
# the tools they need, the release build with the benchmark targets, and a
# server that runs until the script ends.

# Checks for hyperfine and curl, then builds qiv and the given targets in
# build/bench.
bench_build() {
    command -v hyperfine >/dev/null || { echo "hyperfine is not installed (apt-get install hyperfine)" >&2; exit 1; }
    command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIV_TESTS=ON -DQIV_BENCH=ON >/dev/null
    cmake --build build/bench --target qiv "$@" >/dev/null
}

# Starts the server program $1 (which prints its address, then serves until
# its standard input closes); sets $url to its address and $work to a scratch
# folder, both gone when the script ends.
bench_serve() {
    work=$(mktemp -d)
    mkfifo "$work/hold"
    "$1" <"$work/hold" >"$work/url" &
    server=$!
    exec 3>"$work/hold"
    trap 'exec 3>&-; wait $server 2>/dev/null; rm -rf "$work"' EXIT
    for _ in $(seq 50); do [[ -s $work/url ]] && break; sleep 0.1; done
    url=$(head -1 "$work/url")
}
