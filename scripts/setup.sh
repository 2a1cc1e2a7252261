#!/usr/bin/env bash
# Installs what building, testing (with the sanitizers) and the demo need on a Debian 12 machine.
set -euo pipefail
# libasan8, libubsan1 and libtsan2 are the sanitizer runtimes of g++ 12 (the test builds); clang,
# its runtime library and llvm build and run the fuzz harnesses.
pkgs=(g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libncurses-dev tmux
      libasan8 libubsan1 libtsan2 clang libclang-rt-14-dev llvm
      pkg-config libzip-dev libsodium-dev zlib1g-dev libmimalloc-dev libabsl-dev iproute2 nftables)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
