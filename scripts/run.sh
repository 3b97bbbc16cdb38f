#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the application on the local default:
# the local backend with its demo catalogue (its private PostgreSQL cluster lives in a folder of
# the project, created on first run) and the desktop window. Closing the window stops what this
# command started.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no graphical display (DISPLAY and WAYLAND_DISPLAY are both unset)." >&2
  echo "run.sh: the Kivora window needs one: run this command in a desktop session or over 'ssh -X'." >&2
  exit 1
fi

backend_started=false
stop_started() {
  if $backend_started; then scripts/local-backend stop || true; fi
}
trap stop_started EXIT
trap 'exit 130' INT TERM  # the EXIT trap stops the backend on Ctrl+C too

if [ -x scripts/local-backend ]; then
  backend_started=true  # also when the start fails halfway: stop cleans up what did start
  scripts/local-backend start
else
  echo "run.sh: scripts/local-backend is not there yet; the window opens without a local backend." >&2
fi

status=0
build/kivora || status=$?
exit "$status"
