#!/usr/bin/env bash
# Builds the fuzz harnesses (tree build-fuzz, clang++, ASan and UBSan) and runs each one over
# its seed corpus. scripts/fuzz.sh [seconds]: each harness runs that long (60 when not given);
# scripts/fuzz.sh --runs N: each runs N inputs beyond its corpus (the test command's form).
# A crash, leak or undefined behaviour stops that harness, keeps the input in
# build-fuzz/fuzz/crashes/ and makes the script fail.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
limit=(-max_total_time="${1:-60}")
if [[ ${1:-} == --runs ]]; then
    limit=(-runs="$2" -max_total_time=120)
fi
cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLON_FUZZ=ON -DQUILLON_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build-fuzz" -j 8 --target quillon_fuzzers
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
crashes="$top/build-fuzz/fuzz/crashes"
mkdir -p "$crashes"
status=0
for record in "$top"/build-fuzz/fuzz/*.corpus; do
    name=$(basename "$record" .corpus)
    seeds=$(head -n 1 "$record")
    # New inputs go to a scratch directory; the seed corpus in the tree is only read.
    work=$(mktemp -d)
    echo "== fuzz $name"
    if ! "$top/build-fuzz/fuzz/$name" "${limit[@]}" -artifact_prefix="$crashes/$name-" \
        -print_final_stats=0 "$work" "$seeds" 2>"$work.log"; then
        tail -n 40 "$work.log"
        status=1
    else
        grep -E '^Done|DONE' "$work.log" | tail -n 1 || true
    fi
    rm -rf "$work" "$work.log"
done
exit $status
