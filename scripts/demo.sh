#!/usr/bin/env bash
# Builds the launcher against a demo site of its own and starts it: a fresh
# key pair, a small published client with news, served on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$PWD
DEMO=$RAIZ/demo-site
PORTA=${PORTA:-8470}
SITE=http://127.0.0.1:$PORTA

bash scripts/instalar-dependencias.sh

# A demo key pair, kept outside version control (demo-site/ is ignored).
mkdir -p "$DEMO"
if [[ ! -s $DEMO/chave.secreta ]]; then
  /usr/bin/python3 -c 'import nacl.signing; print(nacl.signing.SigningKey.generate().encode().hex())' \
    > "$DEMO/chave.secreta"
  chmod 600 "$DEMO/chave.secreta"
fi
CHAVE=$(/usr/bin/python3 -c 'import sys, nacl.signing
print(nacl.signing.SigningKey(bytes.fromhex(open(sys.argv[1]).read().strip())).verify_key.encode().hex())' \
  "$DEMO/chave.secreta")

echo "== build"
# Its own build folder, so that the test build keeps the test key.
BUILD=$RAIZ/build-demo
cmake -S . -B "$BUILD" -DPELLOMAR_CHAVE_PUBLICA="$CHAVE" -DPELLOMAR_SITE_PADRAO="$SITE" -DPELLOMAR_TESTES=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

echo "== demo client"
rm -rf "$DEMO/cliente" "$DEMO/site"
mkdir -p "$DEMO/cliente/data/things" "$DEMO/site"
cat > "$DEMO/cliente/otclient.exe" <<'JOGO'
#!/bin/sh
echo "Pellomar Tirvo: o cliente de demonstração começou em $(pwd)"
JOGO
chmod +x "$DEMO/cliente/otclient.exe"
echo "Bem-vindo ao Pellomar Tirvo." > "$DEMO/cliente/LEIAME.txt"
head -c 2000000 /dev/urandom > "$DEMO/cliente/data/things/pellomar.spr"
head -c 300000 /dev/urandom > "$DEMO/cliente/data/things/pellomar.dat"
cat > "$DEMO/novidades.json" <<'NOVIDADES'
[{"data": "19/12/2026", "titulo": "Servidor de demonstração", "texto": "Este site roda em 127.0.0.1."},
 {"data": "18/12/2026", "titulo": "Novo mapa", "texto": "Explore as ilhas do norte."}]
NOVIDADES
/usr/bin/python3 tests/site/publicar.py "$DEMO/cliente" "$DEMO/site" --chave "$DEMO/chave.secreta" \
  --versao 1.0 --novidades "$DEMO/novidades.json" --servidor 127.0.0.1:7171

echo "== site on $SITE"
SERVIDOR=tests/site/servidor.py
/usr/bin/python3 "$SERVIDOR" --raiz "$DEMO/site" --porta "$PORTA" > "$DEMO/servidor.log" 2>&1 &
PID_SITE=$!
# A stand-in game server, so that the page shows it online.
/usr/bin/python3 -c 'import socket
s = socket.create_server(("127.0.0.1", 7171))
while True: s.accept()[0].close()' > /dev/null 2>&1 &
PID_JOGO=$!
trap 'kill $PID_SITE $PID_JOGO 2>/dev/null || true' EXIT
sleep 0.5

# The demo player's data stays inside demo-site/ too.
export XDG_DATA_HOME=$DEMO/dados

if [[ -x $BUILD/host/pellomar-launcher ]]; then
  echo "== starting the launcher window"
  "$BUILD/host/pellomar-launcher"
else
  echo "The window program $BUILD/host/pellomar-launcher is not built here."
  echo "Drive the backend with pellomar-comandos instead (docs/pellomar-comandos.md):"
  echo "  printf '%s\n' inicio 'verificar {\"forcar\":false}' atualizar jogar | $BUILD/ferramentas/pellomar-comandos"
  echo "Site running at $SITE; press Enter to stop it."
  read -r _
fi
