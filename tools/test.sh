#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: a short run of every fuzz
# target (built with clang), the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and last the tests of the normal build. Every
# build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

WERROR=ON bash tools/setup.sh

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DBUILD_FUZZERS=ON -DBUILD_BENCHMARKS=OFF -DWERROR=ON >/dev/null
cmake --build build-fuzz -j"$jobs"
ctest --test-dir build-fuzz --output-on-failure -j"$jobs" -L fuzz

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DBUILD_BENCHMARKS=OFF -DWERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

ctest --test-dir build --output-on-failure -j"$jobs"
