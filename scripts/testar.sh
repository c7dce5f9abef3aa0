#!/usr/bin/env bash
# Sets up and runs every test: the unit and integration tests, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer, the unit tests of a Release
# build, the fuzz targets for a bounded time, and the page tests in a real
# browser. Every build here makes warnings fatal.
set -euo pipefail
cd "$(dirname "$0")/.."
RAIZ=$PWD
JOBS=$(nproc)
CHAVE=$(cat tests/dados/chave-de-teste.publica)

bash scripts/instalar-dependencias.sh

echo "== build"
cmake -S . -B build -G "Unix Makefiles" -DPELLOMAR_CHAVE_PUBLICA="$CHAVE" -DPELLOMAR_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"

echo "== build with sanitizers"
CC=clang CXX=clang++ cmake -S . -B build-san -DPELLOMAR_CHAVE_PUBLICA="$CHAVE" \
  -DPELLOMAR_SANITIZERS=ON -DPELLOMAR_JANELA=OFF -DPELLOMAR_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DPELLOMAR_WERROR=ON >/dev/null
cmake --build build-san -j "$JOBS"

# What a packager builds: every target at -O3, where the optimiser warns
# about things the other builds never see.
echo "== Release build"
cmake -S . -B build-release -G "Unix Makefiles" -DPELLOMAR_CHAVE_PUBLICA="$CHAVE" \
  -DCMAKE_BUILD_TYPE=Release -DPELLOMAR_WERROR=ON >/dev/null
cmake --build build-release -j "$JOBS"
(cd build-release && ctest --output-on-failure -j "$JOBS" -L unidade)

for passo in scripts/testes.d/*.sh; do
  [[ -e $passo ]] || continue
  echo "== $(basename "$passo")"
  bash "$passo"
done

echo "== sanitizer tests"
(cd build-san && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$JOBS" -L unidade)

echo "== all tests"
cd "$RAIZ/build" && ctest --output-on-failure -j "$JOBS"
