#!/usr/bin/env bash
# Runs every fuzz target of build-san for a longer time, all at once.
# Usage: scripts/fuzz-longo.sh [seconds per target, default 600]
# New inputs go to build-san/fuzz/achados/<target>/; a crash leaves its input
# in build-san/fuzz/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
DURACAO=${1:-600}
[[ $DURACAO =~ ^[0-9]+$ ]] || { echo "usage: $0 [seconds]" >&2; exit 2; }
PASTA=build-san/fuzz

pids=()
for alvo in json versao caminho_seguro site; do
  binario=$PASTA/fuzz_$alvo
  [[ -x $binario ]] || { echo "$binario is missing: build build-san with -DPELLOMAR_FUZZ=ON" >&2; exit 1; }
  mkdir -p "$PASTA/achados/$alvo"
  (cd "$PASTA" && "./fuzz_$alvo" -max_total_time="$DURACAO" -timeout=10 -max_len=65536 -print_final_stats=1 \
      "achados/$alvo" "../../fuzz/corpus/$alvo" >"fuzz_$alvo.log" 2>&1) &
  pids+=($!)
done
falhou=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || falhou=1
done
for alvo in json versao caminho_seguro site; do
  tail -n 3 "$PASTA/fuzz_$alvo.log"
done
if ((falhou)); then
  echo "a fuzz target failed: see $PASTA/fuzz_*.log" >&2
  exit 1
fi
