#!/usr/bin/env bash
# Runs the whole system on this machine under a fresh LAN root: a server computer running
# keshmain (which starts its engine), two agent computers running zragent, and the sample
# failures of sample/failures.txt submitted on the agents with gthcapture. The result console
# shows the problems in this terminal; closing it (Esc, then Close) or Ctrl+C stops everything.
#
# usage: sample/run-demo.sh [--headless] [--check] [--keep] <bin dir>
# Without a terminal, or with --headless, the server runs headless and the problems are printed
# from the engine log. --check: exit 0 only when every sample failure was reported in
# "YQVORN.LOG" (1 otherwise), as a system test uses it. The temporary LAN root and working
# directories are removed at the end unless --keep is given (the place is then printed).
# DEMO_PACE sets the seconds between two failures (default 2), DEMO_SECONDS how long a headless
# run waits for all of them to be reported (default 60).
set -uo pipefail

usage() {
  cat >&2 <<'USAGE'
usage: run-demo.sh [--headless] [--check] [--keep] <bin dir>
  --headless  run the server without the terminal display; print the problems from its log
  --check     exit 0 only when every sample failure was reported (headless runs)
  --keep      keep the temporary LAN root and working directories, and say where they are
  <bin dir>   the directory of the built programs (build/bin)
USAGE
  exit 2
}

headless=0
check=0
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --headless) headless=1 ;;
    --check) check=1 ;;
    --keep) keep=1 ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) echo "run-demo: unknown option $1" >&2; usage ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 1 ] || usage
[ -d "$1" ] || { echo "run-demo: $1 is not a directory" >&2; usage; }
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for p in keshmain qnengine zragent gthcapture; do
  [ -x "$bin/$p" ] || { echo "run-demo: $bin/$p is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-demo.XXXXXX")
export QUILLON_LAN="$work/lan"
export QUILLON_DOMAIN=DEMO
export QUILLON_MSGPATH="$here/msg:$bin"
unset QUILLON_REQUESTER QUILLON_CLOCK_SCALE QUILLON_CLOCK_EPOCH
mkdir -p "$work/SERVER" "$work/AGENT1" "$work/AGENT2"
printf 'outputlevel=1\r\n' > "$work/SERVER/YQVORN.cfg"
cp "$here/kb/YQVORN.kb" "$work/SERVER/YQVORN.kb"

pids=()
stop_all() {
  trap - EXIT INT TERM
  # The feeder first, the whole of its session, so that no failure comes after this point.
  [ -n "${feeder:-}" ] && kill -TERM -- "-$feeder" 2>/dev/null && wait "$feeder" 2>/dev/null
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -n "${server:-}" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  if [ "$keep" = 1 ]; then
    echo "run-demo: stopped; the LAN root and files of this run are kept in $work"
  else
    rm -rf -- "$work"
    echo "run-demo: stopped; the temporary LAN root and files of this run (--keep keeps them) were removed: $work"
  fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

for a in AGENT1 AGENT2; do
  (cd "$work/$a" && QUILLON_COMPUTERNAME=$a exec "$bin/zragent" >"$work/$a/zragent.out" 2>&1) &
  pids+=($!)
done

# The failures come a little after the server has started, one every DEMO_PACE seconds. The
# feeder is a session of its own (a background job here is never a group leader, so setsid
# runs it in place): a stop ends all of it, a pause or a submission under way included.
# shellcheck disable=SC2016  # expanded by the feeder's shell
setsid bash -c '
  here=$1 work=$2 bin=$3 pace=$4
  sleep "$pace"
  grep -v "^\s*#" "$here/failures.txt" | while read -r computer args; do
    [ -n "$computer" ] || continue
    # shellcheck disable=SC2086  # the options are words of the sample file
    (cd "$work/$computer" && QUILLON_COMPUTERNAME=$computer "$bin/gthcapture" submit $args) \
      >>"$work/feeder.out" 2>&1
    sleep "$pace"
  done' feeder "$here" "$work" "$bin" "${DEMO_PACE:-2}" </dev/null &
feeder=$!

if [ "$headless" = 0 ] && [ -t 1 ] && [ "${QUILLON_DISPLAY:-}" != headless ]; then
  (cd "$work/SERVER" && QUILLON_COMPUTERNAME=SERVER exec "$bin/keshmain" 2>"$work/SERVER/keshmain.err")
  stty sane 2>/dev/null
  tput sgr0 2>/dev/null; tput cnorm 2>/dev/null; echo
else
  if [ "$headless" = 1 ]; then
    why="--headless was given"
  elif [ "${QUILLON_DISPLAY:-}" = headless ]; then
    why="QUILLON_DISPLAY=headless"
  else
    why="standard output is not a terminal"
  fi
  echo "run-demo: the server runs headless ($why); problems from the engine log follow."
  (cd "$work/SERVER" && QUILLON_COMPUTERNAME=SERVER QUILLON_DISPLAY=headless \
     exec "$bin/keshmain" >"$work/SERVER/keshmain.out" 2>&1) &
  server=$!
  want=$(grep -cv '^\s*#' "$here/failures.txt")
  got=0
  for _ in $(seq 1 "${DEMO_SECONDS:-60}"); do
    log=$(find "$work/SERVER" -maxdepth 1 -iname 'yqvorn.log' | head -n 1)
    [ -n "$log" ] && got=$(grep -ac 'was reported' "$log")
    if [ "$got" -ge "$want" ]; then break; fi
    sleep 1
  done
  [ -n "${log:-}" ] && grep -a -A12 'was reported' "$log" | tr -d '\r' | grep -av '^-*$'
  if [ "$check" = 1 ]; then
    echo "run-demo: $got of $want sample failures reported"
    [ "$got" -ge "$want" ] || exit 1
  fi
fi
