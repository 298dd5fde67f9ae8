#!/usr/bin/env bash
# Demonstration installation: the Norvask host stand-in (HTTPS, with a
# certificate authority made here by openssl), the switch stand-in and the
# module zuvnorvask, on a new switch root in a temporary directory. An
# operator sets the company's establishment code on the plug-in's form
# (tools/cfzuvan, the operator's clicks and keys given as --acao); a terminal
# opens (the host sees that code), makes a sale and confirms it; the
# answers, the receipt, the host's journal, the audit trail and the day's
# transaction log are shown.
#
# Non-interactive, loopback only, every wait bounded; everything started here
# is stopped on exit. ZUV_BUILD_DIR picks the build (default build/default);
# DEMO_KEEP=1 keeps the temporary directory for inspection.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZUV_BUILD_DIR:-$top/build/default}

zuvnorvask=$build/module/zuvnorvask
zuvswitch=$build/tools/zuvswitch/zuvswitch
zuvinstala=$build/tools/zuvinstala/zuvinstala
zuvaudit=$build/tools/zuvaudit/zuvaudit
zuvlog=$build/tools/zuvlog/zuvlog
cfzuvan=$build/tools/cfzuvan/cfzuvan
host_py=$top/tools/norvask-host/norvask_host.py
for p in "$zuvnorvask" "$zuvswitch" "$zuvinstala" "$zuvaudit" "$zuvlog" "$cfzuvan"; do
  [ -x "$p" ] || { echo "demo: $p is not built (run scripts/build.sh)" >&2; exit 1; }
done

EMPRESA=EMPRESA1
ESTAB=123456789012345
ESTAB_NOVO=NVK000000000042
TERMINAL=TERM0001

dir=$(mktemp -d /tmp/zuvan_demo.XXXXXX)
raiz=$dir/raiz
filas=$dir/filas
# The module refuses a queue directory that others may enter.
mkdir -p "$raiz"
mkdir -m 700 "$filas"
pids=()
ok=0

cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  if [ "$ok" != 1 ]; then
    echo
    echo "demo: FAILED; logs of the processes:" >&2
    for f in host.out modulo.out; do
      [ -f "$dir/$f" ] && { echo "--- $f" >&2; tail -n 40 "$dir/$f" >&2; }
    done
  fi
  if [ "${DEMO_KEEP:-0}" = 1 ] || [ "$ok" != 1 ]; then
    echo "demo: files kept in $dir" >&2
  else
    rm -rf "$dir"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

titulo() { printf '\n=== %s ===\n' "$*"; }

# Waits up to $2 seconds for a line starting with $3 in file $1.
espera_linha() {
  local arquivo=$1 limite=$2 inicio=$3 i
  for ((i = 0; i < limite * 10; i++)); do
    if [ -f "$arquivo" ] && grep -q "^$inicio" "$arquivo"; then return 0; fi
    sleep 0.1
  done
  return 1
}

export ZUVAN_DIR=$raiz ZUVAN_QUEUE_DIR=$filas ZUTRACE=OFF

titulo "Certificates (openssl): a demonstration CA and the host's certificate"
(
  cd "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout ca.key -out ca.pem -days 2 -subj "/CN=Zuvan Demo CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout host.key -out host.csr -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' >host.ext
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile host.ext -out host.pem 2>/dev/null
  openssl verify -CAfile ca.pem host.pem
)

titulo "Norvask host stand-in (HTTPS on 127.0.0.1, ephemeral port)"
# The host approves the sale with a receipt text; everything else is
# approved by default.
cat >"$dir/regras.json" <<'EOF'
[
  {"match": {"msg": "0200"}, "code": "00",
   "receipt": "NORVASK FROTAS@VENDA COMBUSTIVEL@VALOR: R$ 15,00@@OBRIGADO PELA PREFERENCIA"}
]
EOF
python3 "$host_py" --port 0 --bind 127.0.0.1 --cert "$dir/host.pem" --key "$dir/host.key" \
  --rules "$dir/regras.json" --journal "$dir/journal.txt" --lifetime 600 >"$dir/host.out" 2>&1 &
pids+=($!)
espera_linha "$dir/host.out" 30 "PORT " || { echo "demo: the host did not start" >&2; exit 1; }
porta=$(awk '/^PORT /{print $2; exit}' "$dir/host.out")
echo "host listening on https://127.0.0.1:$porta/"

titulo "Switch root $raiz (tools/zuvinstala)"
"$zuvinstala" empresa "$EMPRESA" "$ESTAB" --cabecalho "POSTO DEMONSTRACAO" --cabecalho "RUA DO EXEMPLO 100"
"$zuvinstala" host "https://127.0.0.1:$porta/norvask" --timeout 10 --ca "$dir/ca.pem"
"$zuvinstala" chaves
"$zuvinstala" pausa 20

titulo "Configuration tool (tools/cfzuvan): the operator sets $EMPRESA's establishment code to $ESTAB_NOVO"
# A multi-company installation keeps each company's code in its own file,
# config/empresas/<company>/norvask.ini, where the module reads it.
printf '[config]\r\nTipoConfZuvan=MULTIEMPRESA\r\n' >"$raiz/config/ZuvanCfg.ini"
codigo_no_arquivo() { grep -i 'codigoestabelecimento *=' "$raiz/config/empresas/$EMPRESA/norvask.ini" | tr -d '\r' | sed 's/^ *//'; }
echo "before: config/empresas/$EMPRESA/norvask.ini: $(codigo_no_arquivo)"
# The establishment form, created by its class name from the plug-in's
# module information; the clicks and keys an operator would give it. Without
# --sem-janela it opens in a window (Qt); --screenshot FILE.png draws it.
"$cfzuvan" -r "$raiz" --sem-janela \
  --acao "escolhe ComboBoxEmpresa $EMPRESA" --acao "clica EditCodigoEstab" --acao "seleciona EditCodigoEstab" \
  --acao "digita $ESTAB_NOVO" --acao "clica BitBtnSalvar" --acao "clica BitBtnRetornar" form >"$dir/cfzuvan.out" 2>&1 || {
  cat "$dir/cfzuvan.out"
  echo "demo: the configuration tool failed" >&2
  exit 1
}
grep -E '^(FORMULARIO|ACAO|  (ComboBoxEmpresa|EditCodigoEstab|BitBtnSalvar) )' "$dir/cfzuvan.out"
echo "after:  config/empresas/$EMPRESA/norvask.ini: $(codigo_no_arquivo)"

titulo "zuvnorvask"
"$zuvnorvask" >"$dir/modulo.out" 2>&1 &
pids+=($!)
modulo_pid=$!
echo "module started (pid $modulo_pid)"

# One exchange through the switch stand-in: sends the requests given and
# prints the answers it waits for. Each run creates the answer queue again;
# the module reopens it on its next answer.
troca() {
  local nome=$1 esperadas=$2
  shift 2
  local args=()
  for p in "$@"; do args+=(--send "$p"); done
  "$zuvswitch" --net 263 "${args[@]}" --wait-answers "$esperadas" --timeout 60 >"$dir/$nome.out" 2>&1 || {
    cat "$dir/$nome.out"
    echo "demo: the switch did not get the answers it waited for" >&2
    exit 1
  }
  # The terminal configuration ('C') is binary: shown by its size only.
  grep -E '^(SENT|ANSWER|FIELD|BAD|END)' "$dir/$nome.out" |
    sed -e 's/^\(FIELD type=C len=[0-9]*\) text=.*/\1 (terminal configuration)/' -e 's/^FIELD/    FIELD/' || true
}

# The answer fields of one run, for the checks below.
campo() { grep -o "type=$2 len=[0-9]* text=\"[^\"]*\"" "$dir/$1.out" | sed 's/.*text="\(.*\)"/\1/'; }

titulo "Terminal opening (the company's first message: the module opens it at the host with 0800)"
troca abertura 2 "class=1 code=1 term=$TERMINAL chan=001 seq=1 emp=$EMPRESA"
grep -q 'text="Terminal Aberto"' "$dir/abertura.out" || { echo "demo: no \"Terminal Aberto\"" >&2; exit 1; }

grep -q " 0800 .*BIT_042=$ESTAB_NOVO " "$dir/journal.txt" || {
  echo "demo: the host did not see the code set on the form in the opening" >&2
  exit 1
}
echo "the host's opening (0800) carried the code set on the form: BIT_042=$ESTAB_NOVO"

titulo "Sale of R\$ 15,00 (transaction code 32, no PIN)"
troca venda 1 "class=1 code=32 term=$TERMINAL chan=001 seq=2 emp=$EMPRESA data=1500 data=%3B6036010000000001%3D2512%3F data="
ref=$(campo venda Z | head -n 1)
[ -n "$ref" ] || { echo "demo: the sale was not approved (no confirmation reference)" >&2; exit 1; }

titulo "Receipt (the 'I' lines of the answer)"
echo "+----------------------------------------------+"
campo venda I | while IFS= read -r l; do printf '| %-44s |\n' "$l"; done
echo "+----------------------------------------------+"
echo "display: $(campo venda D)"
echo "answer block: $(campo venda H)"
echo "confirmation reference: $ref"

titulo "Confirmation of the sale (class 130, reference $ref)"
troca confirmacao 1 "class=130 code=32 term=$TERMINAL chan=001 seq=3 emp=$EMPRESA data=$ref"

# The 0202 goes to the host after the log is rewritten: wait for it.
for ((i = 0; i < 300; i++)); do
  grep -q ' 0202 ' "$dir/journal.txt" 2>/dev/null && break
  sleep 0.1
done

titulo "Host journal (card masked by the host stand-in)"
cat "$dir/journal.txt"

titulo "Stopping the module (an empty message on its request queue, as the switch does)"
"$zuvinstala" para
for ((i = 0; i < 300; i++)); do
  kill -0 "$modulo_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$modulo_pid" 2>/dev/null; then
  echo "demo: the module did not stop" >&2
  exit 1
fi
set +e
wait "$modulo_pid"
echo "module ended with exit status $? (1: its loop ends on an empty read)"
set -e

titulo "Audit trail (tools/zuvaudit; terminal data strings and card data masked)"
for f in "$raiz"/audit/*; do
  [ -f "$f" ] || continue
  echo "--- ${f#$raiz/}"
  "$zuvaudit" "$f" 2>&1 | cut -c1-220
done

titulo "Today's transactions of $EMPRESA (tools/zuvlog)"
"$zuvlog" -r "$raiz" "$EMPRESA"
echo "(status 4: finished; 2 would be approved awaiting confirmation; kind 1 opening, 32 sale)"

titulo "Card data check"
if grep -rlq --binary-files=text '6036010000000001' "$raiz" "$dir/journal.txt"; then
  echo "demo: the card number was found in clear under the switch root" >&2
  exit 1
fi
echo "no file under the switch root or in the host's journal holds the card number in clear"

ok=1
titulo "Done: opening, sale and confirmation served; stopping the host"
