#!/usr/bin/env bash
# The fault suite's fuzz targets (safe paths, salvar_site's normalisation) on
# build-san for a bounded time each, in parallel. A crash input is kept in
# build-san/fuzz/ and fails the run; copy it into fuzz/corpus/<target>/ so
# that it stays a test.
# Usage: tests/falhas/fuzz.sh [seconds per target, default 600]
set -euo pipefail
cd "$(dirname "$0")/../.."
DURACAO=${1:-600}
[[ $DURACAO =~ ^[0-9]+$ ]] || { echo "usage: $0 [seconds]" >&2; exit 2; }
PASTA=build-san/fuzz
ALVOS=(caminho_seguro site)

pids=()
for alvo in "${ALVOS[@]}"; do
  [[ -x $PASTA/fuzz_$alvo ]] || { echo "$PASTA/fuzz_$alvo is missing: build build-san with -DPELLOMAR_FUZZ=ON" >&2; exit 1; }
  mkdir -p "$PASTA/achados/$alvo"
  (cd "$PASTA" && "./fuzz_$alvo" -max_total_time="$DURACAO" -timeout=10 -max_len=4096 -print_final_stats=1 \
      "achados/$alvo" "../../fuzz/corpus/$alvo" >"fuzz_$alvo.log" 2>&1) &
  pids+=($!)
done
falhou=0
for pid in "${pids[@]}"; do
  wait "$pid" || falhou=1
done
resumo=()
for alvo in "${ALVOS[@]}"; do
  execucoes=$(sed -n 's/^stat::number_of_executed_units: *//p' "$PASTA/fuzz_$alvo.log")
  resumo+=("$alvo ${execucoes:-0} runs")
done
if ((falhou)); then
  echo "a fuzz target failed: see $PASTA/fuzz_*.log" >&2
fi
printf 'fuzz %s s each: %s, %d crashes\n' "$DURACAO" "$(IFS=,; echo "${resumo[*]}" | sed 's/,/, /g')" "$falhou"
exit "$falhou"
