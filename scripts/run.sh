#!/usr/bin/env bash
# The main job: a demonstration installation (switch stand-in, zuvnorvask and
# the Norvask host stand-in on this machine, with a sale, its confirmation and
# the answers shown). Until the module process exists this installs, builds
# and says what it will do.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" default
if [ ! -x "$top/build/default/module/zuvnorvask" ]; then
  echo "The module process is not built yet: this command will start tools/norvask-host,"
  echo "tools/zuvswitch and zuvnorvask on a demonstration switch root and run a terminal"
  echo "opening, a sale and its confirmation. Today it installs and builds the libraries."
  exit 0
fi
exec "$top/scripts/demo.sh"
