#!/usr/bin/env bash
# Renders the packaging icons from icone.svg (needs rsvg-convert and python3).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
desenhar() { rsvg-convert -w "$1" -h "$1" icone.svg -o "$2"; }
desenhar 32 32x32.png
desenhar 48 48x48.png
desenhar 128 128x128.png
desenhar 256 128x128@2x.png
for lado in 16 24 32 48 64 256; do desenhar "$lado" "$tmp/$lado.png"; done
python3 fazer_ico.py icon.ico "$tmp"/{16,24,32,48,64,256}.png
