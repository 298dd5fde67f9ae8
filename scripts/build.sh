#!/usr/bin/env bash
# Configures and builds one preset: default (the default), asan, tsan or fuzz.
# Targets after the preset build only those (and what they need):
#   scripts/build.sh default zuvnorvask zuvswitch
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
cd "$top"
cmake --preset "$preset" >/dev/null
if [ $# -gt 0 ]; then
  cmake --build --preset "$preset" --target "$@" -- -j2
else
  cmake --build --preset "$preset" -- -j2
fi
