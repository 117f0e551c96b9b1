#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing, by named group:
#   scripts/deps.sh [GROUP...]   (no group: all of them; --build-only is the same as `build`)
#   build  compiling the service, the simulated cluster and the demo
#   demo   running the demo (on top of build)
#   test   the test suites, sanitizers, fuzzers, benchmarks and the browser tests' driver
# A package belongs to the first group that needs it; add new ones to that group's list.
set -euo pipefail

build=(
  build-essential cmake g++ make pkg-config
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev libfmt-dev libssl-dev zlib1g-dev
  lld-16
)
demo=(
)
test=(
  libgtest-dev libgmock-dev
  clang clang-16 libclang-rt-16-dev libbenchmark-dev
  wrk nginx curl openssl util-linux iproute2 chromium python3 python3-yaml binutils valgrind
  prometheus
)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build demo test)
packages=()
npm_driver=false
for g in "${groups[@]}"; do
  case "$g" in
    --build-only|build) packages+=("${build[@]}") ;;
    demo) packages+=("${demo[@]}") ;;
    test)
      packages+=("${test[@]}")
      npm_driver=true
      command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
      # Any kubectl serves the test against simcluster; Debian's when there is none.
      command -v kubectl >/dev/null || packages+=(kubernetes-client)
      ;;
    *) echo "deps.sh: unknown group '$g' (groups: build demo test)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  # nginx (a reference for the benchmarks) and prometheus (for the tests) are started by whoever
  # needs them: keep their packages from starting system-wide servers on ports 80 and 9090
  # (invoke-rc.d asks policy-rc.d; 101 means "no").
  policy=""
  if [[ " ${missing[*]} " == *" nginx "* || " ${missing[*]} " == *" prometheus "* ]] && [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    trap '$sudo rm -f "$policy"' EXIT
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The browser tests' driver, pinned by the lock file; it uses Debian's chromium, downloads none.
here=$(cd "$(dirname "$0")/.." && pwd)
if $npm_driver && [ ! -d "$here/tests/browser/node_modules/playwright-core" ]; then
  (cd "$here/tests/browser" && npm ci --no-audit --no-fund --silent)
fi
