#!/usr/bin/env bash
# Installs every Debian package listed in scripts/packages.txt. Idempotent and
# non-interactive: when everything is present it changes nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t pkgs < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq </dev/null
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
# tinyproxy is a test peer only (the tests start their own), and prometheus
# is installed only for its promtool: when one of them was just installed,
# stop the service its package started, through the service manager or the
# package's own init script, which end the daemon they started and nothing
# else. One that someone else runs is left alone.
for servico in tinyproxy prometheus; do
  printf '%s\n' "${missing[@]}" | grep -qx "$servico" || continue
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "$servico" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$servico" ]; then
    $sudo "/etc/init.d/$servico" stop >/dev/null 2>&1 || true
    $sudo update-rc.d "$servico" disable >/dev/null 2>&1 || true
  fi
done
