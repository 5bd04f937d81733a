#!/usr/bin/env bash
# Sets up, installs and runs the demo on the local terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo cmake --install build >/dev/null
regina examples/hello.rexx
