#!/bin/sh
# Build helper.
#   sh build.sh example   build the programs and restore the bundled example dump
#   sh build.sh test      build and run the whole test suite, a minute of fuzzing, the
#                         suite again under the address and undefined-behaviour sanitizers,
#                         and the tests of the threads under the thread sanitizer
set -eu
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

install_missing() {
    missing=""
    command -v cmake >/dev/null 2>&1 || missing="$missing cmake"
    command -v make >/dev/null 2>&1 || missing="$missing make"
    command -v g++ >/dev/null 2>&1 || missing="$missing g++"
    [ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    else
        echo "build.sh: missing packages:$missing (run as root to install them)" >&2
        exit 1
    fi
}

build() {  # build DIR [cmake options...]
    dir=$1; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
example)
    install_missing nlohmann-json3-dev libssl-dev zlib1g-dev liblzma-dev libbz2-dev libzstd-dev pkg-config fuse3 libfuse3-dev
    build build-release -DCMAKE_BUILD_TYPE=Release -DTQ_TESTS=OFF
    rm -rf example-restored
    mkdir example-restored
    ./build-release/tqrestore -v -c examples/example.ctl examples/example.dump
    echo
    echo "Restored tree:"
    find example-restored | sort
    ;;
test)
    install_missing nlohmann-json3-dev libssl-dev mandoc groff-base dpkg-dev lintian jq tzdata zlib1g-dev liblzma-dev libbz2-dev libzstd-dev pkg-config fuse3 libfuse3-dev
    build build
    (cd build && ctest --output-on-failure -j "$jobs")
    sh fuzz/run 60
    build build-sanitize -DTQ_SANITIZE=ON
    (cd build-sanitize && ctest --output-on-failure -j "$jobs")
    cmake -S . -B build-tsan -DTQ_TSAN=ON >/dev/null
    cmake --build build-tsan -j "$jobs" --target threaded_tests
    (cd build-tsan && ctest -L threads --output-on-failure -j "$jobs")
    ;;
*)
    echo "usage: sh build.sh example|test" >&2
    exit 2
    ;;
esac
