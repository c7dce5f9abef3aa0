#!/usr/bin/env bash
# Copies the page's five web fonts (Latin subsets, SIL Open Font License) from
# the npm registry's font packages to ui/fontes, with each family's licence
# beside them. The copies are committed, so building never needs the network;
# run this only to refresh them.
set -euo pipefail
cd "$(dirname "$0")/.."
DESTINO=$PWD/ui/fontes
TRABALHO=$(mktemp -d)
trap 'rm -rf "$TRABALHO"' EXIT

# package@version  file in the package  name in ui/fontes  licence name
COPIAS=(
  "@fontsource/alegreya-sans@5.3.0 alegreya-sans-latin-400-normal.woff2 AlegreyaSans-400.woff2 OFL-AlegreyaSans.txt"
  "@fontsource/alegreya-sans@5.3.0 alegreya-sans-latin-500-normal.woff2 AlegreyaSans-500.woff2 OFL-AlegreyaSans.txt"
  "@fontsource/alegreya-sans@5.3.0 alegreya-sans-latin-700-normal.woff2 AlegreyaSans-700.woff2 OFL-AlegreyaSans.txt"
  "@fontsource-variable/grenze@5.3.0 grenze-latin-wght-normal.woff2 Grenze.woff2 OFL-Grenze.txt"
  "@fontsource/grenze-gotisch@5.3.0 grenze-gotisch-latin-700-normal.woff2 GrenzeGotisch.woff2 OFL-GrenzeGotisch.txt"
)

mkdir -p "$DESTINO"
for linha in "${COPIAS[@]}"; do
  read -r pacote arquivo nome licenca <<<"$linha"
  pasta=$TRABALHO/$(echo "$pacote" | tr '/@' '__')
  if [[ ! -d $pasta ]]; then
    mkdir -p "$pasta"
    (cd "$pasta" && npm pack --silent "$pacote" >/dev/null && tar xzf ./*.tgz)
  fi
  install -m 644 "$pasta/package/files/$arquivo" "$DESTINO/$nome"
  install -m 644 "$pasta/package/LICENSE" "$DESTINO/$licenca"
  echo "$nome <- $pacote/files/$arquivo"
done
