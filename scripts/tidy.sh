#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over src/ of every library
# (module side, configuration plug-in and platform layer), using the compile
# commands of the default build (configured here when missing) or of the
# build ZUV_BUILD_DIR names. Any finding fails: scripts/tidy.sh [FILE...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build/default}
cd "$top"
if [ ! -f "$build/compile_commands.json" ]; then
  [ -z "${ZUV_BUILD_DIR:-}" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 1; }
  cmake --preset default >/dev/null
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find vxpr biblzuvan libwebsvc basico module testsupport plugin platform \
                         -path '*/src/*' -name '*.cpp' | sort)
fi
printf '%s\n' "${files[@]}" |
  xargs -P 2 -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)
echo "tidy: ${#files[@]} files clean"
