#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application on the local default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
echo "Built. (The desktop window and the local backend join this command as they land.)"
