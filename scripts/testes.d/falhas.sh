#!/usr/bin/env bash
# The fault suite with CI-sized counts; each part ends with its figure.
# Longer runs: FALHAS_LONGO=1 bash scripts/testes.d/falhas.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
PY=/usr/bin/python3  # Debian's, for python3-nacl
F=tests/falhas
SAN=build-san/ferramentas/pellomar-comandos

if [[ ${FALHAS_LONGO:-} == 1 ]]; then
  QUEDAS=500 ARQUIVOS=100000 FUZZ=600
else
  QUEDAS=50 ARQUIVOS=20000 FUZZ=30
fi
SEMENTE=${FALHAS_SEMENTE:-$(date +%s)}
echo "seed $SEMENTE (FALHAS_SEMENTE=$SEMENTE repeats this run)"

parte() {
  echo "-- $1"
  shift
  "$@"
}
parte "1 crash safety" $PY $F/quedas.py --quedas "$QUEDAS" --semente "$SEMENTE"
parte "2 disk full and read-only data folder" $PY $F/disco.py --semente "$SEMENTE"
parte "3 hostile site" $PY $F/sitio.py --semente "$SEMENTE"
if [[ -x $SAN ]]; then
  parte "4 deep JSON (sanitizers)" env PELLOMAR_COMANDOS=$SAN $PY $F/profundo.py
else
  parte "4 deep JSON" $PY $F/profundo.py
fi
parte "4 fuzz" bash $F/fuzz.sh "$FUZZ"
parte "5 page and host" bash $F/pagina_e_host.sh build
parte "6 load" $PY $F/carga.py --arquivos "$ARQUIVOS" --semente "$SEMENTE"
