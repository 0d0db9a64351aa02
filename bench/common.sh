# The shared steps of the scripts that time whole commands (sourced by them):
# the tools and the optimised build they need, a scratch folder, and servers
# that run until the script ends.

# Installs what the benchmarks need (scripts/setup.sh --bench), then builds
# qiv and the given targets in build/bench.
bench_build() {
    bash scripts/setup.sh --bench >/dev/null
    cmake --build build/bench --target qiv "$@" >/dev/null
}

# Sets $work to a scratch folder, made at the first call and removed when the
# script ends, after the servers of bench_serve have stopped.
bench_work() {
    [[ -n ${work:-} ]] && return
    work=$(mktemp -d)
    bench_holds=()
    bench_servers=()
    trap bench_stop EXIT
}

bench_stop() {
    local fd pid
    for fd in "${bench_holds[@]}"; do exec {fd}>&-; done
    for pid in "${bench_servers[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}

# Starts the server program $1 with the arguments that follow (it prints its
# address, then serves until its standard input closes) and sets $url to its
# address. It serves until the script ends.
bench_serve() {
    bench_work
    local n=${#bench_servers[@]} fd
    mkfifo "$work/hold-$n"
    "$@" <"$work/hold-$n" >"$work/url-$n" &
    bench_servers+=($!)
    exec {fd}>"$work/hold-$n"
    bench_holds+=("$fd")
    for _ in $(seq 50); do [[ -s $work/url-$n ]] && break; sleep 0.1; done
    url=$(head -1 "$work/url-$n")
}
