#!/usr/bin/env bash
# The page and the host against a hostile page: the test build of the window
# host under Xvfb runs its test page (inline script refused by the policy,
# unknown commands, refused host operations), then loads a page of another
# origin that calls commands and host operations; every call from there must
# be refused with "Command {} not allowed by ACL". The news-as-text, window
# label and asset-key cases are unit and page tests (configuracao_test,
# host/esquema_test, tests/pagina); this prints their shared figure's live part.
# Usage: tests/falhas/pagina_e_host.sh [build folder, default build]
set -uo pipefail
cd "$(dirname "$0")/../.."
teste=${1:-build}/host/pellomar-janela-teste
if [[ ! -x $teste ]] || ! command -v Xvfb >/dev/null; then
  echo "page and host skipped: $teste or Xvfb missing (build with -DPELLOMAR_JANELA=ON)"
  exit 0
fi
# The single-instance lock lives in the private data folder set below; the
# script still runs in a network namespace of its own, apart from whatever
# else runs on the machine.
if [[ -z ${PELLOMAR_NAMESPACE_PROPRIO:-} ]] && unshare -n true 2>/dev/null; then
  PELLOMAR_NAMESPACE_PROPRIO=1 exec unshare -n bash "$0" "$@"
fi
saida=$(mktemp -d)
export NO_AT_BRIDGE=1 HOME=$saida XDG_DATA_HOME=$saida/dados
unset WAYLAND_DISPLAY
exec 3>"$saida/tela"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$saida/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$saida"' EXIT
for _ in $(seq 100); do [[ -s $saida/tela ]] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$saida/tela")
timeout 60 "$teste" --pagina-de-teste >"$saida/pagina.log" 2>&1
status=$?
ok=$(grep -c '^ok ' "$saida/pagina.log")
falhas=$(grep -c '^falha' "$saida/pagina.log")
outra=$(grep -c '^outra ' "$saida/pagina.log")
recusadas=$(grep -Ec '^outra rejected Command [^ ]+ not allowed by ACL$' "$saida/pagina.log")
inline=$(grep -c '^ok script-inline-recusado$' "$saida/pagina.log")
if ((status != 0 || falhas > 0 || outra == 0 || recusadas != outra || inline != 1)); then
  cat "$saida/pagina.log" "$saida/xvfb.log" >&2
  echo "page and host: status $status, $ok checks ok, $falhas failed, other origin refused $recusadas of $outra calls"
  exit 1
fi
echo "page and host: $ok page checks ok (inline script refused), other origin refused $recusadas of $outra calls, 0 answered"
