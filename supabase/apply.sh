#!/usr/bin/env bash
# Applies the platform pieces (platform/*.sql, in order), then every migration
# (migrations/*.sql, in file-name order), to the database named by a libpq connection string.
#   supabase/apply.sh [--twice] CONNINFO
# --twice applies the migrations a second time, which must change nothing.
# Each pass runs in one transaction: a failing statement stops it and leaves nothing behind.
set -euo pipefail

twice=0
if [ "${1:-}" = "--twice" ]; then twice=1; shift; fi
[ $# -eq 1 ] || { echo "usage: supabase/apply.sh [--twice] CONNINFO" >&2; exit 2; }
conninfo=$1
here=$(cd "$(dirname "$0")" && pwd)

files() { LC_ALL=C ls "$here/$1"/*.sql 2>/dev/null || true; }

run() {
  local args=()
  for f in "$@"; do args+=(-f "$f"); done
  [ ${#args[@]} -gt 0 ] || return 0
  # Notices such as "already exists, skipping" are expected on a second pass.
  PGOPTIONS="-c client_min_messages=warning" \
    psql -X -q -v ON_ERROR_STOP=1 --single-transaction "${args[@]}" "$conninfo" >/dev/null
}

mapfile -t platform < <(files platform)
mapfile -t migrations < <(files migrations)
run "${platform[@]}" "${migrations[@]}"
if [ $twice -eq 1 ]; then run "${migrations[@]}"; fi
