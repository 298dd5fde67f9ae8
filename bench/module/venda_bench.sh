#!/usr/bin/env bash
# Whole-path sale benchmark, run by hand (not a test):
#   bench/module/venda_bench.sh [SALES [CONCURRENCY]]
# Prepares a switch root in a temporary directory (tools/zuvinstala: company,
# https host URL with a CA made here by openssl, key set, read pause 0),
# starts the host stand-in over HTTPS on 127.0.0.1 with no rules (every sale
# approved at once) and runs bench/module/venda_bench, which starts the
# module, drives the sales and measures the host's own rate with a bare
# HTTPS client as the floor. ZUV_BUILD_DIR picks the build (default
# build/default; a Release build gives the meaningful figures).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build/default}
vendas=${1:-400}
concorrencia=${2:-4}
for p in module/zuvnorvask tools/zuvinstala/zuvinstala bench/module/venda_bench; do
  [ -x "$build/$p" ] || { echo "venda_bench: $build/$p is not built" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/zuvan_bench.XXXXXX)
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

export ZUVAN_DIR=$dir/raiz ZUVAN_QUEUE_DIR=$dir/filas ZUTRACE=OFF
mkdir -p "$ZUVAN_DIR"
mkdir -m 700 "$ZUVAN_QUEUE_DIR"   # the module refuses one that others may enter
(
  cd "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem \
    -days 2 -subj "/CN=Zuvan Bench CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.csr \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >host.ext
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -set_serial 1 -days 2 -extfile host.ext \
    -out host.pem 2>/dev/null
)
python3 "$top/tools/norvask-host/norvask_host.py" --port 0 --bind 127.0.0.1 --cert "$dir/host.pem" \
  --key "$dir/host.key" --lifetime 900 >"$dir/host.out" 2>&1 &
host_pid=$!
for ((i = 0; i < 300; i++)); do
  grep -q '^PORT ' "$dir/host.out" 2>/dev/null && break
  sleep 0.1
done
porta=$(awk '/^PORT /{print $2; exit}' "$dir/host.out")
[ -n "$porta" ] || { echo "venda_bench: the host did not start" >&2; cat "$dir/host.out" >&2; exit 1; }

z="$build/tools/zuvinstala/zuvinstala"
"$z" empresa EMPBENCH 123456789012345 >/dev/null
"$z" host "https://127.0.0.1:$porta/norvask" --timeout 30 --ca "$dir/ca.pem" >/dev/null
"$z" chaves >/dev/null
"$z" pausa 0 >/dev/null

VENDA_BENCH_SAIDA_MODULO=$dir/modulo.out \
  "$build/bench/module/venda_bench" --module "$build/module/zuvnorvask" --port "$porta" --path /norvask \
  --ca "$dir/ca.pem" --sales "$vendas" --concurrency "$concorrencia"
