#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds
# into build/. Safe to run again; it only does what is still needed.
#
#   setup.sh           everything: programs, library, tests, benchmarks
#   setup.sh --demo    only what the demo runs: the server, its client and
#                      the library (and only the packages these need)
#
# WERROR=ON in the environment builds with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
[ "${1:-}" = "--demo" ] && demo=1

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

lists=(tools/packages.txt)
[ "$demo" -eq 1 ] || lists+=(tools/packages-test.txt)

missing=()
while read -r pkg; do
    [ -z "$pkg" ] && continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$pkg")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}")

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
fi

# The web page's xterm.js (and, for the tests, puppeteer-core) from the npm
# registry, exactly as package-lock.json pins them. Debian's nodejs comes
# without npm; NodeSource's brings it.
if ! command -v npm >/dev/null; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
wanted=node_modules/@xterm/xterm
[ "$demo" -eq 1 ] || wanted=node_modules/puppeteer-core
if [ ! -d "$wanted" ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npmflags=(--no-audit --no-fund)
    [ "$demo" -eq 1 ] && npmflags+=(--omit=dev)
    npm ci "${npmflags[@]}" >/dev/null
fi

if [ "$demo" -eq 1 ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBUILD_TESTS=OFF -DWERROR="${WERROR:-OFF}" >/dev/null
else
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBUILD_TESTS=ON -DBUILD_BENCHMARKS=ON -DWERROR="${WERROR:-OFF}" >/dev/null
fi
cmake --build build -j"$(nproc)"
