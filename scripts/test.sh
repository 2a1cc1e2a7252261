#!/usr/bin/env bash
# Sets up the machine, builds three trees with warnings as errors (address and undefined
# sanitizers, thread sanitizer, plain) and runs the tests in each: every test in the address
# tree and the plain one, the tests that start threads in the thread tree. The plain tree goes
# last, so that CTest's summary of its unit tests ends the output. Between the address tree and
# the thread tree the fuzz harnesses (build-fuzz, clang++) run over their corpora and a few
# thousand further inputs each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON \
    -DQUILLON_BENCH=OFF -DQUILLON_WERROR=ON
"$top/scripts/build.sh" build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_SANITIZE=thread \
    -DQUILLON_BENCH=OFF -DQUILLON_WERROR=ON
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLON_WERROR=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
# ctest_in <build dir> [ctest options...]: the tests of one tree, selected by the options. The
# system tests run real processes against real clocks; one that fails is run once more, so that
# a machine busy elsewhere does not fail the run, while a test that fails twice does. The other
# tests run once: one that fails now and then is a fault to find.
ctest_in() {
    local dir=$1
    shift
    (cd "$top/$dir" && ctest -j "$(nproc)" --output-on-failure --timeout 300 "$@" -L system \
        --repeat until-pass:2) || status=1
    (cd "$top/$dir" && ctest -j "$(nproc)" --output-on-failure --timeout 300 "$@" -LE system) ||
        status=1
}

echo "== address and undefined sanitizers"
ctest_in build-asan

echo "== fuzz harnesses (corpora and 3000 further inputs each)"
"$top/scripts/fuzz.sh" --runs 3000 || status=1

echo "== thread sanitizer (tests labelled threads)"
# Every process of a test, the programs it starts included, writes its reports under
# build-tsan/races; they are shown here, since a program's own output is a test's scratch file.
races="$top/build-tsan/races"
rm -rf "$races"
mkdir -p "$races"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$races/report"
TSAN_OPTIONS+=":suppressions=$top/scripts/tsan.supp"
ctest_in build-tsan -L threads
unset TSAN_OPTIONS
if compgen -G "$races/report.*" >/dev/null; then
    echo "== thread sanitizer reports"
    cat "$races"/report.*
    status=1
fi

echo "== plain build"
ctest_in build
exit $status
