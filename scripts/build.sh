#!/usr/bin/env bash
# Configures and builds one preset: default (the default), asan, tsan or fuzz.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
cd "$top"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -- -j2
