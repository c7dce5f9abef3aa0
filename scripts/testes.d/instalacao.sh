#!/usr/bin/env bash
# What `cmake --install` gives a Linux desktop, installed from build/ into a
# scratch DESTDIR: the program, its desktop entry and the icon at every
# hicolor size a theme looks up, each PNG of its folder's size.
set -euo pipefail
cd "$(dirname "$0")/../.."
destino=$(mktemp -d)
trap 'rm -rf "$destino"' EXIT
DESTDIR=$destino cmake --install build --prefix /usr >/dev/null
/usr/bin/python3 - "$destino/usr/share" "$destino/usr/bin/pellomar-launcher" icons/icone.svg <<'FIM'
import os, struct, sys

share, programa, svg = sys.argv[1:]
falhas = []
if not os.access(programa, os.X_OK):
    falhas.append(f"{programa} is missing or not executable")
entrada = os.path.join(share, "applications/br.pellomar.launcher.desktop")
if not os.path.isfile(entrada):
    falhas.append(f"{entrada} is missing")
for lado in (32, 48, 128, 256):
    png = os.path.join(share, f"icons/hicolor/{lado}x{lado}/apps/br.pellomar.launcher.png")
    if not os.path.isfile(png):
        falhas.append(f"{png} is missing")
        continue
    with open(png, "rb") as arquivo:
        cabeca = arquivo.read(24)
    if cabeca[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", cabeca[16:24]) != (lado, lado):
        falhas.append(f"{png} is not a {lado}x{lado} PNG")
escalavel = os.path.join(share, "icons/hicolor/scalable/apps/br.pellomar.launcher.svg")
if not os.path.isfile(escalavel):
    falhas.append(f"{escalavel} is missing")
elif open(escalavel, "rb").read() != open(svg, "rb").read():
    falhas.append(f"{escalavel} is not {svg}")
for falha in falhas:
    print(falha, file=sys.stderr)
if falhas:
    sys.exit(1)
print("installed: the program, its desktop entry, icons at 32, 48, 128 and 256 px and scalable")
FIM
