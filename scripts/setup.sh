#!/usr/bin/env bash
# Installs what qiv needs to build (and, with --test, to test), then builds it.
#   scripts/setup.sh            release build in build/release
#   scripts/setup.sh --test     also the test packages; sanitizer build in
#                               build/test, with compiler warnings as errors
#   scripts/setup.sh --bench    also the benchmark tools; optimised build of
#                               qiv in build/bench, with the benchmarks and
#                               their servers configured (bench/)
# QIV_WERROR=ON|OFF in the environment overrides whether warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=release
case "${1:-}" in
    --test) mode=test ;;
    --bench) mode=bench ;;
esac

packages=(g++ cmake ninja-build pkg-config ca-certificates
          nlohmann-json3-dev rapidjson-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev libglib2.0-dev libicu-dev)
if [[ $mode != release ]]; then
    packages+=(libcpp-httplib-dev)
fi
if [[ $mode == test ]]; then
    # The printed commands are followed through bash, dash and zsh.
    packages+=(googletest libgtest-dev gnome-keyring dbus dbus-bin libglib2.0-bin dash zsh)
elif [[ $mode == bench ]]; then
    packages+=(libbenchmark-dev hyperfine curl)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "setup: missing packages (run as root to install): ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)
if [[ $mode == release ]]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIV_TESTS=OFF \
          -DQIV_WERROR="${QIV_WERROR:-OFF}" >/dev/null
    cmake --build build/release --target qiv -j "$jobs"
elif [[ $mode == bench ]]; then
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQIV_TESTS=OFF -DQIV_BENCH=ON \
          -DQIV_WERROR="${QIV_WERROR:-OFF}" >/dev/null
    cmake --build build/bench --target qiv -j "$jobs"
else
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQIV_SANITIZE=ON -DQIV_TESTS=ON \
          -DQIV_WERROR="${QIV_WERROR:-ON}" >/dev/null
    cmake --build build/test -j "$jobs"
fi
