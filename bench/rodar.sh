#!/usr/bin/env bash
# The benchmark suite: the launcher (driven through pellomar-comandos, process
# start included) side by side with the tools players and server owners
# compare it with, on data it generates itself and serves with nginx on
# 127.0.0.1. Prints the medians and ratios and writes them as a table.
#
#   bench/rodar.sh [completo|pequeno]
#
# completo: a client of about 2 GiB in about 5,000 files, a folder of 100,000
# small files, a 64 MiB manifest; writes bench/RESULTS.md. pequeno: the same
# on tiny data in a few seconds (CI keeps the suite working with it); writes
# RESULTS.md in its data folder only.
#
# Environment: BENCH_BUILD (build folder, default build/), BENCH_DADOS (data
# folder, default <build>/bench-<size>), BENCH_RODADAS (runs after the warm-up),
# BENCH_ESTRITO=1 (end with status 1 when a measurement failed; CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$PWD
TAMANHO=${1:-completo}
BUILD=$(realpath -m "${BENCH_BUILD:-$RAIZ/build}")
DADOS=$(realpath -m "${BENCH_DADOS:-$BUILD/bench-$TAMANHO}")
PY=/usr/bin/python3
CHAVE_SECRETA=$RAIZ/tests/dados/chave-de-teste.secreta
CHAVE_PUBLICA=$(cat "$RAIZ/tests/dados/chave-de-teste.publica")

case $TAMANHO in
  completo)
    PERFIL=completo PEQUENOS=100000 LEITOR_ENTRADAS=400000 LEITOR_BYTES=$(((64 << 20) - 64))
    AQUECER=1 RODADAS=${BENCH_RODADAS:-5} RODADAS_JANELA=$((${BENCH_RODADAS:-5} < 5 ? 5 : ${BENCH_RODADAS:-5})) ;;
  pequeno)
    PERFIL=pequeno PEQUENOS=2000 LEITOR_ENTRADAS=20000 LEITOR_BYTES=$((3 << 20))
    AQUECER=0 RODADAS=${BENCH_RODADAS:-2} RODADAS_JANELA=1 ;;
  *) echo "uso: bench/rodar.sh [completo|pequeno]" >&2; exit 2 ;;
esac

for programa in hyperfine nginx curl openssl aria2c /usr/bin/time; do
  command -v "$programa" >/dev/null || { echo "falta $programa (bash scripts/instalar-dependencias.sh)" >&2; exit 2; }
done

echo "== programas do bench"
cmake --build "$BUILD" -j 8 --target bench_sha256_ref >/dev/null
for alvo in bench_leitor bench_partes bench_janela; do
  cmake --build "$BUILD" -j 8 --target "$alvo" >/dev/null 2>&1 || true
done
COMANDOS=$(find "$BUILD" -name pellomar-comandos -type f -perm -u+x 2>/dev/null | head -n 1)
JANELA=$BUILD/host/pellomar-launcher
[[ -x $JANELA ]] || JANELA=""

RES=$DADOS/resultados
rm -rf "$RES"
mkdir -p "$RES" "$DADOS"

echo "== dados ($TAMANHO) em $DADOS"
if [[ ! -e $DADOS/pronto ]]; then
  rm -rf "$DADOS"/{cliente,pequenos,leitor.json}
  $PY bench/gerar.py cliente "$DADOS/cliente" --perfil "$PERFIL" --porta 7171 --chave "$CHAVE_SECRETA"
  $PY bench/gerar.py pequenos "$DADOS/pequenos" --arquivos "$PEQUENOS" --porta 7171 --chave "$CHAVE_SECRETA"
  $PY bench/gerar.py leitor "$DADOS/leitor.json" --entradas "$LEITOR_ENTRADAS" --bytes "$LEITOR_BYTES"
  touch "$DADOS/pronto"
fi

# nginx on two free ports: the 2 GiB client and the 100,000-file manifest.
porta_livre() { $PY -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORTA_CLIENTE=$(porta_livre)
PORTA_PEQUENOS=$(porta_livre)
SITE_CLIENTE=http://127.0.0.1:$PORTA_CLIENTE
SITE_PEQUENOS=http://127.0.0.1:$PORTA_PEQUENOS
NGINX=$DADOS/nginx
mkdir -p "$NGINX"
usuario=""
[[ $(id -u) -eq 0 ]] && usuario="user root;"
cat >"$NGINX/nginx.conf" <<EOF
$usuario
worker_processes 4;
daemon off;
pid $NGINX/nginx.pid;
error_log $NGINX/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $NGINX/tmp-corpo;
  proxy_temp_path $NGINX/tmp-proxy;
  fastcgi_temp_path $NGINX/tmp-fastcgi;
  uwsgi_temp_path $NGINX/tmp-uwsgi;
  scgi_temp_path $NGINX/tmp-scgi;
  server { listen 127.0.0.1:$PORTA_CLIENTE; root $DADOS/cliente/site; }
  server { listen 127.0.0.1:$PORTA_PEQUENOS; root $DADOS/pequenos/site; }
}
EOF
FALHAS=0
falhou() { echo "!! $*" >&2; FALHAS=$((FALHAS + 1)); }
PIDS=()
encerrar() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap encerrar EXIT
nginx -e "$NGINX/error.log" -p "$NGINX" -c "$NGINX/nginx.conf" &
PIDS+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null "$SITE_CLIENTE/baixar/cliente/manifesto.bin" && break
  sleep 0.05
done
curl -sf -o /dev/null "$SITE_PEQUENOS/baixar/cliente/manifesto.bin"

# A launcher data folder per use: XDG_DATA_HOME, HOME and TMPDIR inside it.
lancador() {  # NAME SITE -> prints the env prefix; the data folder is $DADOS/NAME/xdg/br.pellomar.launcher
  local raiz=$DADOS/$1
  mkdir -p "$raiz/xdg/br.pellomar.launcher" "$raiz/home" "$raiz/tmp"
  printf '{"site":"%s"}' "$2" >"$raiz/xdg/br.pellomar.launcher/launcher.json"
  echo "env XDG_DATA_HOME=$raiz/xdg HOME=$raiz/home TMPDIR=$raiz/tmp PELLOMAR_COMANDOS=$COMANDOS bench/conduzir.sh"
}
pasta_lancador() { echo "$DADOS/$1/xdg/br.pellomar.launcher"; }

# One hyperfine call per command, so that a failing side does not hide the others.
medir() {  # FILE NAME PREPARE COMMAND
  local preparo=()
  [[ -n $3 ]] && preparo=(--prepare "$3")
  hyperfine --style basic --warmup "$AQUECER" --runs "$RODADAS" "${preparo[@]}" \
    --export-json "$RES/$1.json" -n "$2" "$4" || falhou "$2"
}

REF=$BUILD/bench/bench_sha256_ref
CLIENTE=$DADOS/cliente/cliente
cut -f1 "$DADOS/cliente/arquivos.tsv" | sed "s|^|$CLIENTE/|" >"$DADOS/lista-cliente.txt"
cut -f1 "$DADOS/cliente/arquivos.tsv" | sed "s|^|$DADOS/curl/|" >"$DADOS/lista-curl.txt"
awk -F'\t' -v s="$SITE_CLIENTE" -v d="$DADOS/curl" \
  '{ printf "url = \"%s/baixar/cliente/objetos/%s/%s\"\noutput = \"%s/%s\"\n", s, substr($3, 1, 2), $3, d, $1 }' \
  "$DADOS/cliente/arquivos.tsv" >"$DADOS/curl.cfg"
awk -F'\t' -v s="$SITE_CLIENTE" \
  '{ printf "%s/baixar/cliente/objetos/%s/%s\n  out=%s\n  checksum=sha-256=%s\n", s, substr($3, 1, 2), $3, $1, $3 }' \
  "$DADOS/cliente/arquivos.tsv" >"$DADOS/aria2.txt"
{
  echo "{\"tamanho\":\"$TAMANHO\",\"rodadas\":$RODADAS,\"aquecimento\":$AQUECER,"
  echo "\"cpu\":\"$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)\",\"nucleos\":$(nproc),"
  echo "\"kernel\":\"$(uname -r)\",\"curl\":\"$(curl --version | head -n 1 | cut -d' ' -f1-2)\","
  echo "\"openssl\":\"$(openssl version | cut -d' ' -f1-2)\",\"aria2\":\"$(aria2c --version | head -n 1)\","
  echo "\"nginx\":\"$(nginx -v 2>&1 | cut -d/ -f2)\",\"hyperfine\":\"$(hyperfine --version)\","
  echo "\"comandos\":$([[ -n $COMANDOS ]] && echo true || echo false),\"janela\":$([[ -n $JANELA ]] && echo true || echo false),"
  echo "\"cliente_arquivos\":$(wc -l <"$DADOS/cliente/arquivos.tsv"),"
  echo "\"cliente_bytes\":$(awk -F'\t' '{ s += $2 } END { printf "%d", s }' "$DADOS/cliente/arquivos.tsv"),"
  echo "\"pequenos_arquivos\":$(wc -l <"$DADOS/pequenos/arquivos.tsv"),"
  echo "\"manifesto_cliente_bytes\":$(stat -c %s "$DADOS/cliente/site/baixar/cliente/manifesto.bin"),"
  echo "\"manifesto_pequenos_bytes\":$(stat -c %s "$DADOS/pequenos/site/baixar/cliente/manifesto.bin")}"
} >"$RES/maquina.json"

[[ -n $COMANDOS ]] || echo "!! pellomar-comandos não existe em $BUILD: o lado do launcher fica de fora" >&2

echo "== 1. verificação completa"
if [[ -n $COMANDOS ]]; then
  V=$(lancador verificacao "$SITE_CLIENTE")
  rm -rf "$(pasta_lancador verificacao)/jogo" "$(pasta_lancador verificacao)/estado.json"
  cp -al "$CLIENTE" "$(pasta_lancador verificacao)/jogo"
  medir 1-verificar "verificar forcar" "" "$V 'verificar {\"forcar\":true}'"
fi
medir 1-referencia "referência EVP 256 KiB" "" "$REF $DADOS/lista-cliente.txt >/dev/null"
medir 1-openssl "openssl dgst -sha256" "" "xargs -d '\\n' -n 500 openssl dgst -sha256 <$DADOS/lista-cliente.txt >/dev/null"
medir 1-sha256sum "sha256sum" "" "xargs -d '\\n' -n 500 sha256sum <$DADOS/lista-cliente.txt >/dev/null"

echo "== 2. verificação de uma pasta sem mudanças ($PEQUENOS arquivos)"
P=$(pasta_lancador pequenos)
JOGO_PEQUENOS=$P/jogo
if [[ -n $COMANDOS ]]; then
  V=$(lancador pequenos "$SITE_PEQUENOS")
  [[ -d $JOGO_PEQUENOS ]] || cp -al "$DADOS/pequenos/jogo" "$JOGO_PEQUENOS"
  eval "$V 'verificar {\"forcar\":true}'" >/dev/null || falhou "verificação que enche o estado.json"
  medir 2-verificar "verificar com cache" "" "$V 'verificar {\"forcar\":false}'"
  eval "BENCH_TEMPO=$RES/rss-pequenos.txt $V 'verificar {\"forcar\":false}'" >/dev/null ||
    falhou "medida de memória"
else
  mkdir -p "$P"
  [[ -d $JOGO_PEQUENOS ]] || cp -al "$DADOS/pequenos/jogo" "$JOGO_PEQUENOS"
fi
medir 2-find-curl "find -printf + curl" "" \
  "find $JOGO_PEQUENOS -type f -printf '%s %T@\\n' >/dev/null && curl -sf -o /dev/null $SITE_PEQUENOS/baixar/cliente/manifesto.bin"
if [[ -x $BUILD/bench/bench_partes && -e $P/estado.json ]]; then
  "$BUILD/bench/bench_partes" "$SITE_PEQUENOS" "$P" "$CHAVE_PUBLICA" "$((RODADAS < 5 ? 5 : RODADAS))" \
    >"$RES/2-partes.json" || falhou bench_partes
  cat "$RES/2-partes.json" 2>/dev/null || true
fi

echo "== 3. primeira instalação"
if [[ -n $COMANDOS ]]; then
  V=$(lancador instalacao "$SITE_CLIENTE")
  I=$(pasta_lancador instalacao)
  medir 3-instalar "verificar + atualizar" "rm -rf $I/jogo $I/estado.json $I/estado.tmp && sync" \
    "$V 'verificar {\"forcar\":false}' atualizar"
  rm -rf "$I/jogo" "$I/estado.json" && sync
  eval "BENCH_TEMPO=$RES/rss-instalacao.txt $V 'verificar {\"forcar\":false}' atualizar" >/dev/null ||
    falhou "medida de memória"
  # The installed folder must be the published client.
  (cd "$I/jogo" && $REF <(cut -f1 "$DADOS/cliente/arquivos.tsv")) | awk '{ print $2 "\t" $1 }' | sort >"$DADOS/instalado.txt" || true
  cut -f1,3 "$DADOS/cliente/arquivos.tsv" | sort | cmp -s - "$DADOS/instalado.txt" ||
    falhou "a pasta instalada difere do cliente publicado"
fi
LIMPAR_CURL="rm -rf $DADOS/curl && sync"
CURL="curl -sf --parallel --parallel-max 8 --create-dirs -K $DADOS/curl.cfg"
medir 3-curl "curl --parallel-max 8" "$LIMPAR_CURL" "$CURL"
medir 3-curl-sha "curl + SHA-256" "$LIMPAR_CURL" "$CURL && $REF $DADOS/lista-curl.txt >/dev/null"
medir 3-aria2 "aria2c -j 8 com checksums" "rm -rf $DADOS/aria2 && sync" \
  "aria2c -q -j 8 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false -d $DADOS/aria2 -i $DADOS/aria2.txt"
rm -rf "$DADOS/curl" "$DADOS/aria2"

echo "== 4. leitor do manifesto"
if [[ -x $BUILD/bench/bench_leitor ]]; then
  "$BUILD/bench/bench_leitor" "$DADOS/leitor.json" "$((RODADAS < 5 ? 5 : RODADAS))" >"$RES/4-leitor.json" ||
    falhou bench_leitor
  cat "$RES/4-leitor.json" 2>/dev/null || true
else
  echo "!! bench_leitor não foi compilado (interpretar_manifesto ainda não existe)" >&2
fi

echo "== 6. janela até a primeira pintura"
if [[ -n $JANELA && -x $BUILD/bench/bench_janela ]] && command -v Xvfb >/dev/null; then
  lancador janela "$SITE_CLIENTE" >/dev/null
  J=$DADOS/janela
  TELA=:$((90 + RANDOM % 100))
  Xvfb "$TELA" -screen 0 1280x800x24 -nolisten tcp >"$J/xvfb.log" 2>&1 &
  PIDS+=($!)
  sleep 0.5
  # A launcher already running for this user (a demo, say) would take the
  # start-up over through its single-instance socket: abstract sockets belong
  # to a network namespace, so the measured program gets one of its own. The
  # page then finds no site, which comes after the first paint anyway.
  isolar=()
  unshare -n true 2>/dev/null && isolar=(unshare -n sh -c 'ip link set lo up 2>/dev/null; exec "$@"' sh)
  sessao=()
  command -v dbus-run-session >/dev/null && sessao=(dbus-run-session --)
  janela() {  # RESULT [VARIABLE=VALUE...]
    local saida=$1
    shift
    "${isolar[@]}" env "$@" DISPLAY="$TELA" GDK_BACKEND=x11 XDG_DATA_HOME="$J/xdg" HOME="$J/home" TMPDIR="$J/tmp" \
      "${sessao[@]}" "$BUILD/bench/bench_janela" "$RODADAS_JANELA" "$JANELA" 2>>"$J/janela.log" |
      grep '^{' >"$RES/$saida.json"
  }
  janela 6-janela || falhou "a medida da janela (veja $J/janela.log)"
  # Diagnosis: the same start with WebKit's accelerated compositing off.
  if [[ $TAMANHO == completo ]]; then
    janela 6-janela-sem-composicao WEBKIT_DISABLE_COMPOSITING_MODE=1 || falhou "a medida da janela sem composição"
  fi
  cat "$RES"/6-janela*.json 2>/dev/null || true
else
  echo "!! a janela ($BUILD/host/pellomar-launcher) não existe ou falta Xvfb" >&2
fi

echo "== resultados"
SAIDA=$DADOS/RESULTS.md
[[ $TAMANHO == completo ]] && SAIDA=$RAIZ/bench/RESULTS.md
$PY bench/resumir.py "$RES" "$SAIDA"

if ((FALHAS)); then
  echo "!! $FALHAS medida(s) falharam" >&2
  [[ ${BENCH_ESTRITO:-0} == 1 ]] && exit 1
fi
exit 0
