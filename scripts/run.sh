#!/usr/bin/env bash
# The main job: a demonstration installation (switch stand-in, zuvnorvask and
# the Norvask host stand-in on this machine, with a sale, its confirmation and
# the answers shown). Builds only the programs the demonstration starts;
# scripts/test.sh builds everything.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" default zuvnorvask zuvswitch zuvinstala zuvaudit zuvlog cfzuvan
exec "$top/scripts/demo.sh"
