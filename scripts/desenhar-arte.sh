#!/usr/bin/env bash
# Renders the page's two pictures from their vector sources in arte/:
# ui/img/fundo.jpg (1440x804, progressive JPEG) and ui/img/emblema.webp
# (720x428, lossy colour with a separate alpha channel). The renders are
# committed; run this after changing a source.
# Needs: librsvg2-bin (rsvg-convert), imagemagick, libjpeg-turbo-progs (cjpeg),
# webp (cwebp) and woff2 (woff2_decompress, for the emblem's lettering).
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$PWD
TRABALHO=$(mktemp -d)
trap 'rm -rf "$TRABALHO"' EXIT

# The emblem's lettering uses the page's own faces; fontconfig reads TrueType,
# so decompress the WOFF2 files into a private font folder.
mkdir -p "$TRABALHO/fontes"
for fonte in GrenzeGotisch Grenze; do
  cp "ui/fontes/$fonte.woff2" "$TRABALHO/fontes/"
  woff2_decompress "$TRABALHO/fontes/$fonte.woff2" >/dev/null
done
cat >"$TRABALHO/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>$TRABALHO/fontes</dir><cachedir>$TRABALHO/cache</cachedir></fontconfig>
CONF
export FONTCONFIG_FILE=$TRABALHO/fonts.conf

mkdir -p ui/img
rsvg-convert -w 1440 -h 804 arte/fundo.svg -o "$TRABALHO/fundo.png"
convert "$TRABALHO/fundo.png" -background '#141015' -flatten -alpha off "$TRABALHO/fundo.ppm"
cjpeg -quality 84 -optimize -progressive -outfile ui/img/fundo.jpg "$TRABALHO/fundo.ppm"

rsvg-convert -w 720 -h 428 arte/emblema.svg -o "$TRABALHO/emblema.png"
cwebp -quiet -q 86 -alpha_q 100 -exact -m 6 "$TRABALHO/emblema.png" -o ui/img/emblema.webp

identify ui/img/fundo.jpg ui/img/emblema.webp
echo "rendered into $RAIZ/ui/img"
