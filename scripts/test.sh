#!/usr/bin/env bash
# Installs what is missing, builds everything (Linux into build/, Windows into build-windows/) and
# runs every test suite of both; the Windows ones run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
scripts/build-windows.sh
status=0
ctest --test-dir build --output-on-failure --timeout 900 -j "$(nproc)" "$@" || status=$?
ctest --test-dir build-windows --output-on-failure --timeout 900 -j "$(nproc)" "$@" || status=$?
exit "$status"
