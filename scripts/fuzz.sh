#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, every library instrumented) and runs
# each for a bounded time from its seed corpus: scripts/fuzz.sh [SECONDS]
# (default 5). The seeds are written by fuzz/corpus/gera.py.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-5}
"$top/scripts/setup.sh"
"$top/scripts/build.sh" fuzz
work=$(mktemp -d /tmp/zuvan_fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
while IFS= read -r target; do
  name=$(basename "$target")
  # libFuzzer adds the inputs it finds to the first corpus folder only: a
  # scratch one, so the run starts from the repository's seeds
  # (fuzz/corpus/<target>/, when the target has any) without changing them.
  corpus=("$work/$name/corpus")
  [ -d "$top/fuzz/corpus/$name" ] && corpus+=("$top/fuzz/corpus/$name")
  mkdir -p "$work/$name/corpus"
  if (cd "$work/$name" && timeout $((secs + 60)) "$target" -max_total_time="$secs" -rss_limit_mb=2048 \
        "${corpus[@]}" >"$work/$name.log" 2>&1 </dev/null); then
    echo "fuzz: $name ok ($(grep -E '^#[0-9]+' "$work/$name.log" | tail -n 1 | awk '{print substr($1, 2)}') runs)"
  else
    echo "fuzz: $name FAILED"; tail -n 40 "$work/$name.log"; fail=1
  fi
done < <(find "$top/build/fuzz/fuzz" -mindepth 2 -maxdepth 2 -type f -executable | sort)
exit $fail
