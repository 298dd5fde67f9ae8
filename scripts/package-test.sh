#!/usr/bin/env bash
# Tests the Debian package on this machine, as root, against the installed
# files only: dpkg -i; the user, the switch root and the unit it leaves; the
# installed unit checked offline (systemd-analyze verify reports nothing,
# security exposure at most 2.0); zuvnorvask --version; zuvinstala on a
# temporary root; the module started as the unit's ExecStart= starts it
# (its user, environment, umask and runtime directory) serving a terminal
# opening and a sale from the stand-ins of the build tree; cfzuvan info
# finding the installed plug-in; then dpkg -r and dpkg -P, each checked for
# what it leaves.
#
# No systemd needs to run (CI is a container): the unit is read, not
# started. The script refuses to run where the package, the user zuvan or
# /var/lib/zuvan already exist: it never touches a real installation, and
# it removes everything it made.
#
#   scripts/package-test.sh [PACKAGE.deb]   (default: build/package/*.deb)
# PACOTE_MANTEM=1 keeps the work directory of a failed run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
deb=${1:-$(ls build/package/zuvan-norvask_*_amd64.deb 2>/dev/null | head -n 1)}
[ -n "$deb" ] && [ -f "$deb" ] || { echo "package-test: no package (run scripts/package.sh)" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "package-test: must run as root (dpkg -i)" >&2; exit 1; }

RAIZ=/var/lib/zuvan
UNIDADE=/lib/systemd/system/zuvnorvask.service
if dpkg-query -W -f='${Status}' zuvan-norvask 2>/dev/null | grep -q installed || [ -e "$RAIZ" ] ||
  getent passwd zuvan >/dev/null || getent group zuvan >/dev/null; then
  echo "package-test: zuvan-norvask, the user zuvan or $RAIZ already exist here; not touching them" >&2
  exit 1
fi

zuvswitch_build=$top/build/default/tools/zuvswitch/zuvswitch
[ -x "$zuvswitch_build" ] || scripts/build.sh default zuvswitch
host_py=$top/tools/norvask-host/norvask_host.py

trabalho=$(mktemp -d /tmp/zuvan-pacote-XXXXXX)
chmod 0755 "$trabalho"
pids=()
runtime_criado=
limpa() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' zuvan-norvask 2>/dev/null | grep -q 'ok installed\|config-files'; then
    dpkg -P zuvan-norvask >/dev/null 2>&1 || true
  fi
  # Made by this run only (checked at the start).
  [ "$rc" -ne 0 ] && [ -n "${PACOTE_MANTEM:-}" ] && [ -d "$RAIZ" ] && cp -a "$RAIZ" "$trabalho/raiz-instalada"
  rm -rf "$RAIZ"
  [ -n "$runtime_criado" ] && rm -rf /run/zuvan
  if [ "$rc" -ne 0 ]; then
    echo "package-test: FAILED; outputs:" >&2
    for f in "$trabalho"/*.out; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }; done
  fi
  if [ "$rc" -ne 0 ] && [ -n "${PACOTE_MANTEM:-}" ]; then
    echo "package-test: kept $trabalho" >&2
  else
    rm -rf "$trabalho"
  fi
  exit "$rc"
}
trap limpa EXIT

falha() { echo "package-test: $*" >&2; exit 1; }
passo() { printf '\n=== %s ===\n' "$*"; }
# A value of the unit's [Service] section (the last one given).
unidade() { sed -n '/^\[Service\]/,/^\[/p' "$UNIDADE" | sed -n "s/^$1=//p" | tail -n 1; }
# Waits up to $2 seconds for a line matching $3 in file $1.
espera() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
modo() { stat -c '%U:%G %a' "$1"; }

passo "dpkg -i $(basename "$deb")"
dpkg -i "$deb" | tee "$trabalho/dpkg-i.out"
grep -q 'zuvinstala -r /var/lib/zuvan' "$trabalho/dpkg-i.out" || falha "postinst does not say which zuvinstala commands to run"
[ "$(getent passwd zuvan | cut -d: -f6,7)" = "$RAIZ:/usr/sbin/nologin" ] || falha "user zuvan: $(getent passwd zuvan)"
getent group zuvan >/dev/null || falha "no group zuvan"
[ "$(modo "$RAIZ")" = "zuvan:zuvan 750" ] || falha "$RAIZ is $(modo "$RAIZ")"
[ "$(modo "$RAIZ/config")" = "zuvan:zuvan 750" ] || falha "$RAIZ/config is $(modo "$RAIZ/config")"
[ -f "$UNIDADE" ] || falha "no $UNIDADE"
[ -L /etc/systemd/system/multi-user.target.wants/zuvnorvask.service ] || falha "zuvnorvask.service is not enabled"
for f in /usr/sbin/zuvnorvask /usr/bin/zuvinstala /usr/bin/zuvlog /usr/bin/zuvaudit /usr/bin/cfzuvan \
  /usr/lib/zuvan-norvask/libvxNorvask.so /usr/lib/zuvan-norvask/libvcl.so /usr/lib/zuvan-norvask/libmkmem.so \
  /usr/share/man/man8/zuvnorvask.8.gz /usr/share/man/man1/zuvinstala.1.gz /usr/share/man/man1/zuvlog.1.gz \
  /usr/share/man/man1/zuvaudit.1.gz /usr/share/man/man1/cfzuvan.1.gz /usr/share/doc/zuvan-norvask/copyright \
  /usr/share/doc/zuvan-norvask/changelog.gz; do
  [ -e "$f" ] || falha "missing $f"
done
if dpkg -L zuvan-norvask | grep -E 'zuvswitch|norvask[-_]host'; then falha "a stand-in is in the package"; fi
dpkg-deb -f "$deb" Depends | tee "$trabalho/depends.out"
for d in ca-certificates libsqlite3-0 libmbedtls14 libsystemd0; do
  grep -q "$d" "$trabalho/depends.out" || falha "Depends lacks $d"
done

passo "systemd-analyze verify and security (offline) on the installed unit"
systemd-analyze verify --man=no "$UNIDADE" >"$trabalho/verify.out" 2>&1 || falha "systemd-analyze verify failed: $(cat "$trabalho/verify.out")"
[ ! -s "$trabalho/verify.out" ] || falha "systemd-analyze verify reports: $(cat "$trabalho/verify.out")"
systemd-analyze security --offline=yes --no-pager "$UNIDADE" >"$trabalho/security.out" 2>&1 || true
exposicao=$(sed -n 's/.*Overall exposure level for zuvnorvask.service: \([0-9.]*\).*/\1/p' "$trabalho/security.out")
[ -n "$exposicao" ] || falha "no exposure level: $(tail -n 5 "$trabalho/security.out")"
echo "overall exposure $exposicao"
awk -v e="$exposicao" 'BEGIN { exit !(e <= 2.0) }' || falha "exposure $exposicao is above 2.0"

passo "zuvnorvask --version"
/usr/sbin/zuvnorvask --version | tee "$trabalho/versao.out"
grep -q 'ID:263)' "$trabalho/versao.out" && grep -q '^Version: 7.0.0.18' "$trabalho/versao.out" ||
  falha "unexpected --version output"

passo "zuvinstala -r on a temporary root"
temp_raiz="$trabalho/raiz-temporaria"
mkdir "$temp_raiz"
zuvinstala -r "$temp_raiz" pausa 20
zuvinstala -r "$temp_raiz" chaves
[ -f "$temp_raiz/config/norvask.ini" ] && [ -f "$temp_raiz/config/chaves/cartao263.chv" ] ||
  falha "zuvinstala left no configuration in $temp_raiz"

passo "the module as the unit's ExecStart= starts it"
usuario=$(unidade User)
grupo=$(unidade Group)
exec_start=$(unidade ExecStart)
mascara=$(unidade UMask)
dir_trabalho=$(unidade WorkingDirectory)
runtime="/run/$(unidade RuntimeDirectory)"
mapfile -t ambiente < <(sed -n '/^\[Service\]/,/^\[/p' "$UNIDADE" | sed -n 's/^Environment=//p' | tr ' ' '\n')
ambiente+=("PATH=/usr/sbin:/usr/bin:/sbin:/bin" "TZ=UTC")
[ "$usuario" = zuvan ] && [ "$exec_start" = /usr/sbin/zuvnorvask ] || falha "unexpected User=/ExecStart="
fila=""
for v in "${ambiente[@]}"; do case $v in ZUVAN_QUEUE_DIR=*) fila=${v#ZUVAN_QUEUE_DIR=} ;; esac; done
[ "${fila#"$runtime"/}" != "$fila" ] || falha "the queue directory $fila is not under the runtime directory $runtime"
# What systemd does for RuntimeDirectory=.
[ -e "$runtime" ] || runtime_criado=1
install -d -o "$usuario" -g "$grupo" -m "$(unidade RuntimeDirectoryMode)" "$runtime"
# A program run as the unit's user with the unit's environment.
como_unidade() {
  (umask "$mascara" && cd "$dir_trabalho" &&
    exec setpriv --reuid="$usuario" --regid="$grupo" --init-groups --no-new-privs -- env -i "${ambiente[@]}" "$@")
}

# Certificates for the host stand-in, readable by the unit's user.
(
  cd "$trabalho"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem -days 2 \
    -subj "/CN=Zuvan Package Test CA" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout host.key -out host.csr \
    -subj "/CN=127.0.0.1" 2>/dev/null
  printf 'subjectAltName=DNS:127.0.0.1,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' >host.ext
  openssl x509 -req -in host.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile host.ext \
    -out host.pem 2>/dev/null
  chmod 0644 ca.pem
)
printf '[{"match": {"msg": "0200"}, "code": "00", "receipt": "NORVASK PACOTE@VENDA"}]\n' >"$trabalho/regras.json"
python3 "$host_py" --port 0 --bind 127.0.0.1 --cert "$trabalho/host.pem" --key "$trabalho/host.key" \
  --rules "$trabalho/regras.json" --journal "$trabalho/journal.txt" --lifetime 300 >"$trabalho/host.out" 2>&1 &
pids+=($!)
espera "$trabalho/host.out" 30 '^PORT ' || falha "the host stand-in did not start"
porta=$(awk '/^PORT /{print $2; exit}' "$trabalho/host.out")

# The root prepared as the README says: zuvinstala as user zuvan.
como_unidade zuvinstala -r "$RAIZ" empresa EMPRPKG1 123456789012345 --cabecalho "POSTO PACOTE"
como_unidade zuvinstala -r "$RAIZ" host "https://127.0.0.1:$porta/norvask" --timeout 10 --ca "$trabalho/ca.pem"
como_unidade zuvinstala -r "$RAIZ" chaves
como_unidade zuvinstala -r "$RAIZ" pausa 20

# One process: $! is the module itself, as the unit's main process is.
(umask "$mascara" && cd "$dir_trabalho" &&
  exec setpriv --reuid="$usuario" --regid="$grupo" --init-groups --no-new-privs -- \
    env -i "${ambiente[@]}" "$exec_start") >"$trabalho/modulo.out" 2>&1 &
modulo=$!
pids+=($modulo)

# The switch stand-in, run as the unit's user on the unit's queue directory.
install -m 0755 "$zuvswitch_build" "$trabalho/zuvswitch"
troca() {
  local nome=$1 esperadas=$2
  shift 2
  local args=()
  for p in "$@"; do args+=(--send "$p"); done
  como_unidade "$trabalho/zuvswitch" --net 263 "${args[@]}" --wait-answers "$esperadas" --timeout 60 \
    >"$trabalho/$nome.out" 2>&1 || falha "the switch did not get the answers of the $nome"
}
troca abertura 2 "class=1 code=1 term=TERM0001 chan=001 seq=1 emp=EMPRPKG1"
grep -q 'text="Terminal Aberto"' "$trabalho/abertura.out" || falha "no \"Terminal Aberto\""
troca venda 1 "class=1 code=32 term=TERM0001 chan=001 seq=2 emp=EMPRPKG1 data=1500 data=%3B6036010000000001%3D2512%3F data="
grep -q 'type=Z len=12' "$trabalho/venda.out" || falha "the sale was not approved"
grep -q ' 0800 ' "$trabalho/journal.txt" && grep -q ' 0200 ' "$trabalho/journal.txt" || falha "the host saw no 0800 and 0200"
[ "$(modo "$fila")" = "zuvan:zuvan 700" ] || falha "the queue directory is $(modo "$fila")"
como_unidade zuvlog -r "$RAIZ" EMPRPKG1 | tee "$trabalho/zuvlog.out"

# systemctl stop: SIGTERM, and exit status 1 is the module's normal end.
kill -TERM "$modulo"
rc=0
wait "$modulo" || rc=$?
[ "$rc" -eq 1 ] || falha "the module ended with status $rc after SIGTERM"
# What the module wrote (under UMask=0027) is closed to others; the root
# itself is 0750.
escritos=("$RAIZ/audit" "$RAIZ/log" "$RAIZ/reenvio")
[ -z "$(find "${escritos[@]}" -perm /o=rwx -print -quit)" ] ||
  falha "files the module wrote are open to others: $(find "${escritos[@]}" -perm /o=rwx)"
[ "$(stat -c %a "$RAIZ")" = 750 ] || falha "$RAIZ is $(modo "$RAIZ") after the run"
[ -z "$(find "$RAIZ" ! -user zuvan -print -quit)" ] || falha "files under $RAIZ not owned by zuvan: $(find "$RAIZ" ! -user zuvan)"
if grep -rl 6036010000000001 "$RAIZ"; then falha "the card number is in clear under $RAIZ"; fi

passo "cfzuvan info (the installed plug-in)"
como_unidade cfzuvan -r "$RAIZ" info >"$trabalho/cfzuvan.out" 2>&1 || falha "cfzuvan info failed"
cat "$trabalho/cfzuvan.out"
grep -qi 'norvask' "$trabalho/cfzuvan.out" || falha "cfzuvan info shows no module information"

passo "dpkg -r: programs gone, root, data and user kept"
dpkg -r zuvan-norvask
for f in /usr/sbin/zuvnorvask /usr/bin/cfzuvan /usr/lib/zuvan-norvask/libvxNorvask.so "$UNIDADE"; do
  [ ! -e "$f" ] || falha "$f left after dpkg -r"
done
[ "$(modo "$RAIZ")" = "zuvan:zuvan 750" ] || falha "$RAIZ after dpkg -r: $(modo "$RAIZ")"
[ -f "$RAIZ/config/norvask.ini" ] && [ -n "$(ls -A "$RAIZ/audit")" ] || falha "configuration or audit trail gone after dpkg -r"
getent passwd zuvan >/dev/null || falha "user zuvan gone after dpkg -r"

passo "dpkg -P: user and group gone, root kept with a message"
dpkg -P zuvan-norvask | tee "$trabalho/dpkg-p.out"
! getent passwd zuvan >/dev/null || falha "user zuvan left after dpkg -P"
! getent group zuvan >/dev/null || falha "group zuvan left after dpkg -P"
[ -f "$RAIZ/config/norvask.ini" ] && [ -n "$(ls -A "$RAIZ/audit")" ] || falha "the root's data gone after dpkg -P"
grep -q 'registros do comerciante' "$trabalho/dpkg-p.out" || falha "purge does not say the root was kept"
[ ! -e /etc/systemd/system/multi-user.target.wants/zuvnorvask.service ] || falha "the unit is still enabled after dpkg -P"
dpkg-query -W zuvan-norvask >/dev/null 2>&1 && falha "dpkg still knows zuvan-norvask after dpkg -P"

echo
echo "package-test: OK (exposure $exposicao)"
