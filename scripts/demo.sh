#!/usr/bin/env bash
# The main job: sets up the machine, builds, and runs a server with its engine and agents on this
# machine under a fresh LAN root, fed sample failures, with the sample knowledge base. Options
# (--headless, --check) go to sample/run-demo.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
bin="$top/build/bin"
if [ -x "$bin/keshmain" ] && [ -x "$bin/zragent" ] && [ -x "$top/sample/run-demo.sh" ]; then
  exec "$top/sample/run-demo.sh" "$@" "$bin"
fi
echo "The server and agent programs are not built yet in this tree."
echo "Built so far (in $bin):"
ls "$bin" | sed 's/^/  /'
