#!/usr/bin/env bash
# Installs what the project needs, builds and runs every test.
#   scripts/test.sh          the normal build, all tests
#   scripts/test.sh asan     AddressSanitizer + UndefinedBehaviorSanitizer build, all tests
#   scripts/test.sh tsan     ThreadSanitizer build, all tests (the end-to-end tests
#                            run the module itself instrumented)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$preset"
cd "$top/build/$preset"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --output-on-failure --no-tests=error -j2 </dev/null
