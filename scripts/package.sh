#!/usr/bin/env bash
# Builds the Debian package zuvan-norvask_<version>_amd64.deb into
# build/package/ (debian/rules: the package's programs and libraries only,
# in build/deb) and runs lintian on it. Prints the package's path last.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
"$top/scripts/setup.sh"
saida="$top/build/package"
rm -rf "$saida"
mkdir -p "$saida"
# debian/rules is run directly rather than through dpkg-buildpackage, which
# writes its .changes and .buildinfo beside the source tree: only the .deb
# is wanted, and it goes to build/package.
debian/rules clean >/dev/null
export DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}"
# debhelper gives the build a HOME of its own: keep the machine's compiler
# cache.
if command -v ccache >/dev/null; then
  CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
  export CCACHE_DIR
fi
DEB_DESTDIR="$saida" debian/rules binary
deb=$(ls "$saida"/zuvan-norvask_*_amd64.deb)
# Errors fail the build; the warnings left are listed, with their reasons,
# in the README.
lintian --fail-on error "$deb"
echo "$deb"
