#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
#   scripts/deps.sh [--build-only]   (--build-only: what building the service needs, no test tools)
set -euo pipefail
build_only=false
[ "${1:-}" = "--build-only" ] && build_only=true
packages=(
  build-essential cmake g++ make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libfmt-dev libssl-dev
  libgtest-dev libgmock-dev
)
if ! $build_only; then
  packages+=(clang clang-16 libclang-rt-16-dev libbenchmark-dev wrk nginx curl openssl util-linux iproute2 chromium python3 python3-yaml binutils)
  command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  # nginx is only a reference for the benchmarks, which start their own: keep its package from
  # starting a system-wide server on port 80 (invoke-rc.d asks policy-rc.d; 101 means "no").
  policy=""
  if [[ " ${missing[*]} " == *" nginx "* ]] && [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    trap '$sudo rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The browser tests' driver, pinned by the lock file; it uses Debian's chromium, downloads none.
here=$(cd "$(dirname "$0")/.." && pwd)
if ! $build_only && [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
  (cd "$here/tests/browser" && npm ci --no-audit --no-fund --silent)
fi
