#!/usr/bin/env bash
# Runs fuzz targets of build-san for a bounded time each, all at once.
# Usage: scripts/fuzz-longo.sh [seconds per target, default 600] [target ...]
# (targets: json versao caminho_seguro site; default all). New inputs go to
# build-san/fuzz/achados/<target>/; a crash leaves its input in build-san/fuzz/
# and makes the script fail: copy it into fuzz/corpus/<target>/ so that it
# stays a test. The last line is the run's figure.
set -euo pipefail
cd "$(dirname "$0")/.."
DURACAO=${1:-600}
[[ $DURACAO =~ ^[0-9]+$ ]] || { echo "usage: $0 [seconds] [target ...]" >&2; exit 2; }
shift $(($# > 0 ? 1 : 0))
ALVOS=("$@")
((${#ALVOS[@]})) || ALVOS=(json versao caminho_seguro site)
PASTA=build-san/fuzz

pids=()
for alvo in "${ALVOS[@]}"; do
  binario=$PASTA/fuzz_$alvo
  [[ -x $binario ]] || { echo "$binario is missing: build build-san with -DPELLOMAR_FUZZ=ON" >&2; exit 1; }
  # Paths and addresses are short; the JSON readers get room for nesting.
  case $alvo in json | versao) tamanho=65536 ;; *) tamanho=4096 ;; esac
  mkdir -p "$PASTA/achados/$alvo"
  (cd "$PASTA" && "./fuzz_$alvo" -max_total_time="$DURACAO" -timeout=10 -max_len="$tamanho" -print_final_stats=1 \
      "achados/$alvo" "../../fuzz/corpus/$alvo" >"fuzz_$alvo.log" 2>&1) &
  pids+=($!)
done
falhas=0
for pid in "${pids[@]}"; do
  wait "$pid" || falhas=$((falhas + 1))
done
resumo=()
for alvo in "${ALVOS[@]}"; do
  execucoes=$(sed -n 's/^stat::number_of_executed_units: *//p' "$PASTA/fuzz_$alvo.log")
  resumo+=("$alvo ${execucoes:-0} runs")
done
((falhas)) && echo "a fuzz target failed: see $PASTA/fuzz_*.log" >&2
printf 'fuzz %s s each: %s, %d crashes\n' "$DURACAO" "$(IFS=,; echo "${resumo[*]}" | sed 's/,/, /g')" "$falhas"
exit $((falhas > 0))
