#!/usr/bin/env bash
# Installs what is missing, builds, and starts the reader. Arguments are passed
# to the reader (paths of .velm files or file: URLs).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display. Start the reader inside a virtual display instead:" >&2
  echo "  xvfb-run -a -s '-screen 0 1920x1080x24' build/release/velm-reader $*" >&2
  exit 1
fi
exec build/release/velm-reader "$@"
