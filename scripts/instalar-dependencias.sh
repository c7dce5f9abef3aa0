#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
set -euo pipefail

PACOTES=(
  build-essential cmake pkg-config git ca-certificates
  libcurl4-openssl-dev libssl-dev libsodium-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  googletest libgtest-dev clang libclang-rt-dev
  python3 python3-nacl xvfb xauth x11-utils xdotool dbus-x11 imagemagick
  nginx-light tinyproxy
  curl openssl hyperfine aria2 time libsimdjson-dev
  nodejs chromium
  librsvg2-bin webp libjpeg-turbo-progs woff2
  binutils-mingw-w64-x86-64
  openbox bubblewrap xdg-dbus-proxy iproute2
)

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
