#!/usr/bin/env bash
# Keeps the benchmark suite working: its small version, a few seconds, with
# no timing assertions (the figures of a CI machine mean nothing).
set -euo pipefail
cd "$(dirname "$0")/../.."
BENCH_ESTRITO=1 BENCH_DADOS=build/bench-pequeno bash bench/rodar.sh pequeno >build/bench-pequeno.log 2>&1 || {
  cat build/bench-pequeno.log
  exit 1
}
tail -n 3 build/bench-pequeno.log
