#!/usr/bin/env bash
# Sets up and installs the server, its client and the library, then starts the filebase server on the
# bundled sample filebase, on this terminal. ESC ends it; Vizere.log is
# written into the repository folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh --demo
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo cmake --install build >/dev/null
exec build/mirovane/mirovane FILEBASE=samples/filebase
