#!/usr/bin/env bash
# The main job: sets up the machine, builds, and runs a server with its engine and agents on this
# machine under a fresh LAN root, fed sample failures, with the sample knowledge base. Options
# (--headless, --check, --keep) go to sample/run-demo.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
usage() {
  cat >&2 <<'USAGE'
usage: scripts/demo.sh [--headless] [--check] [--keep]
  Sets up the machine, builds, and runs a server, its engine and two agents under a temporary
  LAN root, fed the sample failures.
  --headless  no terminal display: the problems are printed from the engine log
  --check     exit 0 only when every sample failure was reported (headless runs)
  --keep      keep the temporary LAN root at the end, and say where it is
USAGE
  exit 2
}
for a in "$@"; do
  case $a in
    --headless|--check|--keep) ;;
    -h|--help) usage ;;
    *) echo "demo: unknown argument $a" >&2; usage ;;
  esac
done
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin="$top/build/bin"
if [ -x "$bin/keshmain" ] && [ -x "$bin/zragent" ] && [ -x "$top/sample/run-demo.sh" ]; then
  exec "$top/sample/run-demo.sh" "$@" "$bin"
fi
echo "The server and agent programs are not built yet in this tree."
echo "Built so far (in $bin):"
ls "$bin" | sed 's/^/  /'
