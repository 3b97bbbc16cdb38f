#!/usr/bin/env bash
# Runs a test program against a private, throw-away PostgreSQL cluster, stopped and removed at
# the end whatever happens. The program finds the cluster in KIVORA_TEST_PG (a libpq connection
# string for the superuser) and the schema in KIVORA_SUPABASE_DIR.
#   run-with-cluster.sh PROGRAM [ARGS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d /tmp/kivora-db.XXXXXX)
trap '"$root/scripts/pg-cluster" stop "$dir"; rm -rf "$dir"' EXIT
conninfo=$(PG_FSYNC=off "$root/scripts/pg-cluster" start "$dir")
export KIVORA_TEST_PG=$conninfo
export KIVORA_SUPABASE_DIR=$root/supabase
"$@"
