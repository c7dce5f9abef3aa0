#!/usr/bin/env bash
# Installs the Debian packages that the launcher and its tests need:
#   instalar-dependencias.sh            both lists below (CI, scripts/testar.sh)
#   instalar-dependencias.sh demo       only the launcher's (scripts/demo.sh)
#   instalar-dependencias.sh --listar demo|testes
#                                       prints one list, a package a line
set -euo pipefail

# Building and running the launcher, and publishing the demo site.
PACOTES_DO_LAUNCHER=(
  build-essential cmake pkg-config ca-certificates
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev xdg-utils
  python3 python3-nacl
)

# What the tests, the fault suite, the benchmarks and the art scripts add.
# None of it may come with the list above (scripts/testes.d/demo.sh checks):
# openssl comes with ca-certificates, bubblewrap and xdg-dbus-proxy with
# WebKitGTK.
PACOTES_DE_TESTE=(
  git googletest libgtest-dev clang libclang-rt-dev
  xvfb xauth x11-utils xdotool dbus-x11 openbox iproute2 imagemagick
  nginx-light tinyproxy curl hyperfine aria2 time libsimdjson-dev
  nodejs chromium
  librsvg2-bin webp libjpeg-turbo-progs woff2
  binutils-mingw-w64-x86-64
)

case ${1:-} in
  "") PACOTES=("${PACOTES_DO_LAUNCHER[@]}" "${PACOTES_DE_TESTE[@]}") ;;
  demo) PACOTES=("${PACOTES_DO_LAUNCHER[@]}") ;;
  --listar)
    case ${2:-} in
      demo) printf '%s\n' "${PACOTES_DO_LAUNCHER[@]}" ;;
      testes) printf '%s\n' "${PACOTES_DE_TESTE[@]}" ;;
      *) echo "usage: $0 --listar demo|testes" >&2; exit 2 ;;
    esac
    exit 0
    ;;
  *) echo "usage: $0 [demo | --listar demo|testes]" >&2; exit 2 ;;
esac

faltam=()
for pacote in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$pacote" 2>/dev/null | grep -q "install ok installed" || faltam+=("$pacote")
done
if ((${#faltam[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${faltam[@]}"
fi
