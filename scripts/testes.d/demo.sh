#!/usr/bin/env bash
# The newcomer's `bash scripts/demo.sh`, step by step without the window: its
# site is the same on every run, and its package list is what its build uses
# with nothing of the tests'.
set -euo pipefail
cd "$(dirname "$0")/../.."
pasta=$PWD/build/demo  # kept, so that the next run's build is incremental
export DEMO_PASTA=$pasta/site DEMO_COMPILACAO=$pasta/compilacao
manifesto=$DEMO_PASTA/site/baixar/cliente/manifesto.bin
mkdir -p "$pasta"

echo "-- the demo site twice"
bash scripts/demo.sh publicar >"$pasta/publicar.log"
cp "$manifesto" "$pasta/manifesto-anterior.bin"
bash scripts/demo.sh publicar >>"$pasta/publicar.log"
cmp "$pasta/manifesto-anterior.bin" "$manifesto"
echo "two runs, one manifest: $(sha256sum <"$manifesto" | cut -c1-16)…"

echo "-- the demo's packages"
bash scripts/demo.sh compilar >"$pasta/compilar.log" 2>&1 || {
  cat "$pasta/compilar.log"
  exit 1
}
/usr/bin/python3 scripts/testes.d/pacotes_do_demo.py "$DEMO_COMPILACAO"
