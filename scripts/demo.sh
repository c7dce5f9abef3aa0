#!/usr/bin/env bash
# Builds the launcher against a demo site of its own and starts it: a demo key
# pair, a small published client with news, served on 127.0.0.1.
#   demo.sh            installs the launcher's packages, builds, publishes,
#                      serves and opens the window
#   demo.sh publicar   only writes the demo client and its signed site
#   demo.sh compilar   only builds the window program
# DEMO_PASTA (default demo-site/) holds the key, the site and the player's
# data; DEMO_COMPILACAO (default build-demo/) is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$PWD
DEMO=${DEMO_PASTA:-$RAIZ/demo-site}
BUILD=${DEMO_COMPILACAO:-$RAIZ/build-demo}
PORTA=${PORTA:-8470}
SITE=http://127.0.0.1:$PORTA
# The demo player's data: the launcher's folder lies under XDG_DATA_HOME.
DADOS=$DEMO/dados

# The demo key pair, made once and kept (demo-site/ is outside version
# control): the build trusts its public half.
chave_publica() {
  mkdir -p "$DEMO"
  if [[ ! -s $DEMO/chave.secreta ]]; then
    /usr/bin/python3 -c 'import nacl.signing; print(nacl.signing.SigningKey.generate().encode().hex())' \
      > "$DEMO/chave.secreta"
    chmod 600 "$DEMO/chave.secreta"
  fi
  /usr/bin/python3 -c 'import sys, nacl.signing
print(nacl.signing.SigningKey(bytes.fromhex(open(sys.argv[1]).read().strip())).verify_key.encode().hex())' \
    "$DEMO/chave.secreta"
}

compilar() {
  echo "== build"
  local chave
  chave=$(chave_publica)
  # Its own build folder, so that the test build keeps the test key; the
  # window program alone, without the tests and the benchmarks.
  cmake -S . -B "$BUILD" -DPELLOMAR_CHAVE_PUBLICA="$chave" -DPELLOMAR_SITE_PADRAO="$SITE" -DPELLOMAR_TESTES=OFF >/dev/null
  cmake --build "$BUILD" --target pellomar-launcher -j "${JOBS:-$(nproc)}"
}

# The same client on every run, so that a second start finds nothing to update.
publicar() {
  echo "== demo client"
  chave_publica >/dev/null
  local cliente=$DEMO/cliente
  rm -rf "$cliente" "$DEMO/site"
  mkdir -p "$cliente/data/things" "$DEMO/site"
  cat > "$cliente/otclient.exe" <<'JOGO'
#!/bin/sh
echo "Pellomar Tirvo: o cliente de demonstração começou em $(pwd)"
JOGO
  chmod +x "$cliente/otclient.exe"
  echo "Bem-vindo ao Pellomar Tirvo." > "$cliente/LEIAME.txt"
  # Data files that look like game data, drawn from fixed seeds.
  /usr/bin/python3 - "$cliente/data/things" <<'DADOS'
import hashlib, os, sys
for nome, tamanho in (("pellomar.spr", 2_000_000), ("pellomar.dat", 300_000)):
    with open(os.path.join(sys.argv[1], nome), "wb") as arquivo:
        arquivo.write(hashlib.shake_256(nome.encode()).digest(tamanho))
DADOS
  cat > "$DEMO/novidades.json" <<'NOVIDADES'
[{"data": "19/12/2026", "titulo": "Servidor de demonstração", "texto": "Este site roda em 127.0.0.1."},
 {"data": "18/12/2026", "titulo": "Novo mapa", "texto": "Explore as ilhas do norte."}]
NOVIDADES
  /usr/bin/python3 tests/site/publicar.py "$cliente" "$DEMO/site" --chave "$DEMO/chave.secreta" \
    --versao 1.0 --novidades "$DEMO/novidades.json" --servidor 127.0.0.1:7171
}

abrir_janela() {
  echo "== site on $SITE"
  /usr/bin/python3 tests/site/servidor.py --raiz "$DEMO/site" --porta "$PORTA" > "$DEMO/servidor.log" 2>&1 &
  PID_SITE=$!
  # A stand-in game server, so that the page shows it online.
  /usr/bin/python3 -c 'import socket
s = socket.create_server(("127.0.0.1", 7171))
while True: s.accept()[0].close()' > /dev/null 2>&1 &
  PID_JOGO=$!
  trap 'kill $PID_SITE $PID_JOGO 2>/dev/null || true' EXIT
  sleep 0.5

  echo "== starting the launcher window"
  echo "The demo player's game folder, cache and settings are in $DADOS/br.pellomar.launcher."
  echo "To start over as a new player: rm -rf $DADOS"
  XDG_DATA_HOME=$DADOS "$BUILD/host/pellomar-launcher"
}

case ${1:-} in
  "")
    bash scripts/instalar-dependencias.sh demo
    compilar
    publicar
    abrir_janela
    ;;
  publicar) publicar ;;
  compilar) compilar ;;
  *) echo "usage: $0 [publicar | compilar]" >&2; exit 2 ;;
esac
