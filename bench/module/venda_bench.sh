#!/usr/bin/env bash
# Whole-path sale benchmark, run by hand (not a test):
#   bench/module/venda_bench.sh [-n SALES] [-c LEVELS] [-s SOAK] [-p native|python] [-t THREADS]
#     -n  sales per level (default 5000)
#     -c  sales outstanding, a comma-separated list (default 1,4,16,64)
#     -s  soak: this many sales at 16 outstanding after the levels, with the
#         module's RSS every 10 000 (default 0: no soak; the target run is 100000)
#     -p  host peer: native (bench/module/host_bench, the default: C++ over
#         mbed TLS, costs little) or python (tools/norvask-host)
#     -t  event loops of the native peer (default 1)
# Prepares a switch root in a temporary directory (tools/zuvinstala: company,
# https host URL with a CA made here by openssl, key set, read pause 0, 64
# host connections kept open, a log numbered up to 999 999 a day),
# starts the host peer on 127.0.0.1 (every sale approved at once) and runs
# bench/module/venda_bench, which starts the module, drives the sales,
# measures the floor (a bare mbed TLS client on kept-alive connections to
# the same peer) and checks the day's log with tools/zuvlog. ZUV_BUILD_DIR
# picks the build (default build/default); ZUV_MODULO another zuvnorvask
# program (a copy of an earlier build, to compare two in turn).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build/default}
modulo=${ZUV_MODULO:-$build/module/zuvnorvask}
vendas=5000
niveis=1,4,16,64
soak=0
peer=native
lacos=1
while getopts "n:c:s:p:t:" o; do
  case $o in
    n) vendas=$OPTARG ;;
    c) niveis=$OPTARG ;;
    s) soak=$OPTARG ;;
    p) peer=$OPTARG ;;
    t) lacos=$OPTARG ;;
    *) sed -n '2,12p' "$0" >&2; exit 2 ;;
  esac
done
case $peer in native|python) ;; *) echo "venda_bench: -p native or python" >&2; exit 2 ;; esac
[ -x "$modulo" ] || { echo "venda_bench: $modulo is not built" >&2; exit 1; }
for p in tools/zuvinstala/zuvinstala tools/zuvlog/zuvlog bench/module/venda_bench \
         bench/module/host_bench; do
  [ -x "$build/$p" ] || { echo "venda_bench: $build/$p is not built" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/zuvan_bench.XXXXXX)
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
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
if [ "$peer" = native ]; then
  "$build/bench/module/host_bench" --port 0 --bind 127.0.0.1 --cert "$dir/host.pem" --key "$dir/host.key" \
    --threads "$lacos" --lifetime 3600 >"$dir/host.out" 2>&1 &
else
  python3 "$top/tools/norvask-host/norvask_host.py" --port 0 --bind 127.0.0.1 --cert "$dir/host.pem" \
    --key "$dir/host.key" --lifetime 3600 >"$dir/host.out" 2>&1 &
fi
host_pid=$!
for ((i = 0; i < 300; i++)); do
  grep -q '^READY' "$dir/host.out" 2>/dev/null && break
  sleep 0.1
done
porta=$(awk '/^PORT /{print $2; exit}' "$dir/host.out")
[ -n "$porta" ] || { echo "venda_bench: the host peer did not start" >&2; cat "$dir/host.out" >&2; exit 1; }

z="$build/tools/zuvinstala/zuvinstala"
"$z" empresa EMPBENCH 123456789012345 >/dev/null
"$z" host "https://127.0.0.1:$porta/norvask" --timeout 30 --ca "$dir/ca.pem" >/dev/null
"$z" chaves >/dev/null
"$z" pausa 0 >/dev/null
"$z" conexoes 64 >/dev/null   # kept-alive host connections, as many as sales outstanding
# The day's log numbers up to 999 999 sales (the default mode stops at 90 000).
printf '[LogFlex]\r\nHabilitaModo1M=1\r\n' >"$ZUVAN_DIR/config/conflog.ini"

echo "host peer: $peer; machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
VENDA_BENCH_SAIDA_MODULO=$dir/modulo.out \
  "$build/bench/module/venda_bench" --module "$modulo" --port "$porta" --path /norvask \
  --ca "$dir/ca.pem" --sales "$vendas" --levels "$niveis" --soak "$soak" --host-pid "$host_pid" \
  --zuvlog "$build/tools/zuvlog/zuvlog"
