#!/usr/bin/env bash
# Configures and builds the whole project into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja
cmake --build build
# The built page, where other tools expect it.
rm -rf dist && cp -r build/dist dist
