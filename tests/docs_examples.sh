#!/usr/bin/env bash
# Runs the shell examples of README.md and docs/*.md as a reader would type
# them, so that the documentation cannot drift from the programs.
#
#   docs_examples.sh SOURCE_DIR BUILD_DIR [PRELOAD]
#
# Every block fenced as ```sh is run, unless the line before its fence is
#   <!-- docs-test: skip -->          (needs a person, root, or runs for ever)
#   <!-- docs-test: with-server -->   (run while a server serves the sample)
# Each block runs with bash -e in a scratch directory that looks like the
# repository after a build (build/ is BUILD_DIR), with the built programs
# first on PATH as if installed, and its own shared-memory name.
set -uo pipefail
src=$(cd "$1" && pwd)
bld=$(cd "$2" && pwd)
preload=${3:-}

work=$(mktemp -d /tmp/docs-examples.XXXXXX)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    # A server ended by a signal leaves its object for the sessions.
    rm -rf "$work" /tmp/myfiles.DAT /tmp/myfiles.DMP "/dev/shm/${MIROVANE_SHM_NAME#/}"
}
export MIROVANE_SHM_NAME="/docs-examples-$$"
trap cleanup EXIT

for entry in "$src"/*; do
    name=$(basename "$entry")
    case "$name" in build*) continue ;; esac
    ln -s "$entry" "$work/$name"
done
ln -s "$bld" "$work/build"

export PATH="$bld/mirovane:$bld/tools:$bld/doorlisten:$PATH"
export LD_LIBRARY_PATH="$bld/kavro${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export MIROVANE_TEST_PERIODS=100,200,5
# The interpreter is not instrumented; a sanitizer build of the library
# needs the runtimes loaded into it first, and into nothing else.
if [ -n "$preload" ]; then
    mkdir "$work/.bin"
    printf '#!/bin/sh\nLD_PRELOAD="%s" ASAN_OPTIONS=detect_leaks=0 exec "%s" "$@"\n' \
        "$preload" "$(command -v regina)" > "$work/.bin/regina"
    chmod +x "$work/.bin/regina"
    export PATH="$work/.bin:$PATH"
fi

start_server() {
    [ -n "$server" ] && return
    (cd "$work" && exec "$bld/mirovane/mirovane" FILEBASE=samples/filebase \
        </dev/null >"$work/server.out" 2>&1) &
    server=$!
    for _ in $(seq 100); do
        "$bld/tools/mirovane-client" status >/dev/null 2>&1 && return
        sleep 0.1
    done
    echo "docs examples: the server did not come up" >&2
    cat "$work/server.out" >&2
    exit 1
}

# Each block goes into a file of its own; the list has a line per block:
# its file, its mode (run, skip, server) and where it stands in the docs.
mkdir "$work/blocks"
n=0
failed=0
for doc in "$src"/README.md "$src"/docs/*.md; do
    [ -f "$doc" ] || continue
    rel=${doc#"$src"/}
    awk -v dir="$work/blocks" -v rel="$rel" '
        /^[[:space:]]*<!-- docs-test: (skip|with-server) -->/ {
            mark = ($0 ~ /skip/) ? "skip" : "server"; next }
        !inblock && /^[[:space:]]*```sh[[:space:]]*$/ {
            inblock = 1; start = NR; flat = rel; gsub(/\//, "_", flat); file = sprintf("%s/%s.%05d.sh", dir, flat, NR)
            mode = mark; mark = ""; printf "" > file; next }
        inblock && /^[[:space:]]*```/ {
            inblock = 0; close(file)
            print file "\t" (mode == "" ? "run" : mode) "\t" rel ":" start; next }
        inblock { sub(/^    /, ""); print > file; next }
        { if ($0 !~ /^[[:space:]]*$/) mark = "" }
    ' "$doc" > "$work/blocks/list.$n"
    n=$((n + 1))
done

ran=0
while IFS=$'\t' read -r file mode where; do
    [ "$mode" = "skip" ] && continue
    [ "$mode" = "server" ] && start_server
    ran=$((ran + 1))
    if ! out=$(cd "$work" && timeout 120 bash -e "$file" 2>&1 </dev/null); then
        echo "FAILED: $where"
        sed 's/^/    | /' "$file"
        echo "  output:"
        printf '%s\n' "$out" | tail -n 20 | sed 's/^/    > /'
        failed=$((failed + 1))
    fi
done < <(cat "$work"/blocks/list.*)

echo "docs examples: $ran blocks run, $failed failed"
[ "$ran" -gt 0 ] && [ "$failed" -eq 0 ]
