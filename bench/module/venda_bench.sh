#!/usr/bin/env bash
# Whole-path sale benchmark, run by hand (not a test):
#   bench/module/venda_bench.sh [-n SALES] [-c LEVELS] [-s SOAK] [-p native|python] [-t THREADS] [-m ROUNDS]
#     -n  sales per level (default 5000)
#     -c  sales outstanding, a comma-separated list (default 1,4,16,64)
#     -s  soak: this many sales at 16 outstanding after the levels, with the
#         module's RSS every 10 000 (default 0: no soak; the target run is 100000)
#     -p  host peer: native (bench/module/host_bench, the default: C++ over
#         mbed TLS, costs little) or python (tools/norvask-host)
#     -t  event loops of the native peer (default 1)
#     -m  metrics on against off instead: ROUNDS pairs of runs at 16
#         outstanding (-n sales each), one with [Metricas] Endereco set and
#         scraped every second, one without, the order of the pair swapped
#         every round; each run on a fresh switch root and a new module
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
rodadas=0
while getopts "n:c:s:p:t:m:" o; do
  case $o in
    n) vendas=$OPTARG ;;
    c) niveis=$OPTARG ;;
    s) soak=$OPTARG ;;
    p) peer=$OPTARG ;;
    t) lacos=$OPTARG ;;
    m) rodadas=$OPTARG ;;
    *) sed -n '2,16p' "$0" >&2; exit 2 ;;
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
raspa_pid=
cleanup() {
  if [ -n "$raspa_pid" ]; then kill "$raspa_pid" 2>/dev/null || true; wait "$raspa_pid" 2>/dev/null || true; fi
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
# A switch root for the benchmark in ZUVAN_DIR.
prepara_raiz() {
  mkdir -p "$ZUVAN_DIR"
  "$z" empresa EMPBENCH 123456789012345 >/dev/null
  "$z" host "https://127.0.0.1:$porta/norvask" --timeout 30 --ca "$dir/ca.pem" >/dev/null
  "$z" chaves >/dev/null
  "$z" pausa 0 >/dev/null
  "$z" conexoes 64 >/dev/null   # kept-alive host connections, as many as sales outstanding
  # The day's log numbers up to 999 999 sales (the default mode stops at 90 000).
  printf '[LogFlex]\r\nHabilitaModo1M=1\r\n' >"$ZUVAN_DIR/config/conflog.ini"
}
carga() { cut -d' ' -f1-3 /proc/loadavg; }

if [ "$rodadas" -gt 0 ]; then
  command -v curl >/dev/null || { echo "venda_bench: -m needs curl" >&2; exit 1; }
  # A loopback port free now, for the module's metrics.
  pm=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  echo "metrics on against off: $rodadas rounds of $vendas sales at 16 outstanding; host peer: $peer;" \
       "machine: $(nproc) cores, load average $(carga)"
  : >"$dir/taxas"
  for ((r = 1; r <= rodadas; r++)); do
    ordem="off on"
    [ $((r % 2)) -eq 0 ] && ordem="on off"
    for modo in $ordem; do
      export ZUVAN_DIR=$dir/raiz_${r}_$modo ZUVAN_QUEUE_DIR=$dir/filas_${r}_$modo
      mkdir -m 700 "$ZUVAN_QUEUE_DIR"
      prepara_raiz
      if [ "$modo" = on ]; then
        "$z" metricas "127.0.0.1:$pm" >/dev/null
        # Scraped every second while the run lasts, as a Prometheus server
        # would (more often than its usual 15 s); bounded by itself too.
        ( for ((i = 0; i < 900; i++)); do
            curl -s -o /dev/null -w '%{http_code}\n' --max-time 2 "http://127.0.0.1:$pm/metrics" \
              >>"$dir/raspas_$r" || true
            sleep 1
          done ) &
        raspa_pid=$!
      fi
      VENDA_BENCH_SAIDA_MODULO=$dir/modulo_${r}_$modo.out \
        "$build/bench/module/venda_bench" --module "$modulo" --port "$porta" --path /norvask \
        --ca "$dir/ca.pem" --sales "$vendas" --levels 16 --floor-posts 2000 --host-pid "$host_pid" \
        --zuvlog "$build/tools/zuvlog/zuvlog" >"$dir/run.out" 2>&1 || {
          echo "venda_bench: round $r metrics $modo failed" >&2; cat "$dir/run.out" >&2; exit 1; }
      if [ -n "$raspa_pid" ]; then
        kill "$raspa_pid" 2>/dev/null || true
        wait "$raspa_pid" 2>/dev/null || true
        raspa_pid=
      fi
      taxa=$(awk '/^  module /{print $2; exit}' "$dir/run.out")
      raspas=
      if [ "$modo" = on ]; then
        # A module that could not listen would make "on" cost nothing.
        raspas=$(grep -c '^200$' "$dir/raspas_$r" || true)
        [ "$raspas" -gt 0 ] || { echo "venda_bench: round $r: no scrape was answered" >&2; exit 1; }
        raspas="   scrapes answered $raspas"
      fi
      echo "$r $modo $taxa" >>"$dir/taxas"
      printf 'round %d metrics %-3s %9.1f sales/s   load average %s%s\n' "$r" "$modo" "$taxa" "$(carga)" "$raspas"
    done
  done
  # Per round, on / off of the same round: the two runs are next to each
  # other in time, so a change in the machine's load hits both alike.
  awk '{t[$1 " " $2] = $3; if ($1 > n) n = $1}
       END {
         for (r = 1; r <= n; r++) { q[r] = t[r " on"] / t[r " off"]; on += t[r " on"]; off += t[r " off"] }
         for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (q[j] < q[i]) { x = q[i]; q[i] = q[j]; q[j] = x }
         med = n % 2 ? q[(n + 1) / 2] : (q[n / 2] + q[n / 2 + 1]) / 2
         printf "ratio on/off per round: median %.3f, lowest %.3f, highest %.3f; totals %.3f\n",
                med, q[1], q[n], on / off
         printf "target: median >= 0.97 (metrics cost at most 3%%): %s\n", (med >= 0.97 ? "met" : "NOT met")
       }' "$dir/taxas"
  echo "load average at the end: $(carga)"
  exit 0
fi

prepara_raiz

echo "host peer: $peer; machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
VENDA_BENCH_SAIDA_MODULO=$dir/modulo.out \
  "$build/bench/module/venda_bench" --module "$modulo" --port "$porta" --path /norvask \
  --ca "$dir/ca.pem" --sales "$vendas" --levels "$niveis" --soak "$soak" --host-pid "$host_pid" \
  --zuvlog "$build/tools/zuvlog/zuvlog"
