#!/usr/bin/env bash
# Sets up the machine, builds plainly and with the sanitizers, and runs every test in both builds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$top/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DQUILLON_SANITIZE=ON -DQUILLON_BENCH=OFF
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The system tests run real processes against real clocks; one that fails is run once more, so
# that a machine busy elsewhere does not fail the run, while a test that fails twice does.
status=0
echo "== sanitizer build"
(cd "$top/build-asan" && ctest -j "$(nproc)" --output-on-failure --timeout 300 --repeat until-pass:2) || status=1
echo "== plain build"
(cd "$top/build" && ctest -j "$(nproc)" --output-on-failure --timeout 300 --repeat until-pass:2) || status=1
exit $status
