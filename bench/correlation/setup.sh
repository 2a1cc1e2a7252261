#!/usr/bin/env bash
# Set-up of the correlation benchmark: installs the peer correlator it is compared with (SEC,
# Debian package "sec"). Without it the benchmark measures the engine alone.
set -euo pipefail
if command -v sec >/dev/null 2>&1; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi
apt-get install -y sec
