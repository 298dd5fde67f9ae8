#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over src/ of the module-side
# libraries, using the compile commands of the default build (configured
# here when missing). Any finding fails: scripts/tidy.sh [FILE...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/default
cd "$top"
[ -f "$build/compile_commands.json" ] || cmake --preset default >/dev/null
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(find vxpr biblzuvan libwebsvc basico module platform/mailslot testsupport \
                         -path '*/src/*' -name '*.cpp' | sort)
fi
printf '%s\n' "${files[@]}" |
  xargs -P 2 -n 4 clang-tidy -p "$build" --quiet 2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)
echo "tidy: ${#files[@]} files clean"
