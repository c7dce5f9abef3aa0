#!/usr/bin/env bash
# Drives the headless command host the way the page does: one command line per
# argument, each sent after the answer to the one before, then end of input.
# Fails on the first "erro" answer. With BENCH_TEMPO set, the host runs under
# /usr/bin/time -v writing its report to that file (peak memory).
set -euo pipefail
programa=${PELLOMAR_COMANDOS:?PELLOMAR_COMANDOS must name pellomar-comandos}
if [[ -n ${BENCH_TEMPO:-} ]]; then
  coproc HOST { exec /usr/bin/time -v -o "$BENCH_TEMPO" "$programa"; }
else
  coproc HOST { exec "$programa"; }
fi
saida=${HOST[0]}
entrada=${HOST[1]}
for linha in "$@"; do
  printf '%s\n' "$linha" >&"$entrada"
  respondeu=0
  while IFS= read -r resposta <&"$saida"; do
    case $resposta in
      ok\ *) respondeu=1; break ;;
      erro\ *) echo "pellomar-comandos: $linha: $resposta" >&2; exit 1 ;;
    esac
  done
  if ((!respondeu)); then
    echo "pellomar-comandos: $linha: terminou sem responder" >&2
    exit 1
  fi
done
eval "exec $entrada>&-"
wait "$HOST_PID"
