# What the window tests share; `saida` is the folder for logs. isolar_rede
# runs the test again in a network of its own; iniciar_tela starts Xvfb with a
# window manager (openbox) and exports DISPLAY; every process in `pids` is
# stopped on exit, and `falhas` counts failed checks.

# WebKitGTK needs nothing more under Xvfb; this only quiets the accessibility bus.
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

pids=()
encerrar() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap encerrar EXIT

falhas=0
conferir() {  # conferir NOME CONDICAO...
  local nome=$1
  shift
  if "$@"; then echo "ok $nome"; else echo "FALHA $nome"; falhas=$((falhas + 1)); fi
}

esperar() {  # esperar SEGUNDOS CONDICAO...: true once CONDICAO holds, false after SEGUNDOS
  local limite=$((SECONDS + $1))
  shift
  until "$@"; do ((SECONDS < limite)) || return 1; sleep 0.1; done
}

iniciar_tela() {
  exec 3>"$saida/tela"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$saida/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $saida/tela ]] && break; sleep 0.1; done
  exec 3>&-
  export DISPLAY=:$(head -1 "$saida/tela")
  openbox >"$saida/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1
}

# The launcher's window id, once it is mapped (empty after 30 s without it).
# Searched again and again rather than with --sync: xdotool gives up on a
# BadWindow when a window that was just closed is still in the tree.
achar_janela() {
  local limite=$((SECONDS + 30)) id
  while true; do
    id=$(xdotool search --onlyvisible --name '^Pellomar Tirvo$' 2>/dev/null | head -1)
    [[ -n $id ]] && break
    ((SECONDS < limite)) || return 0
    sleep 0.1
  done
  echo "$id"
}

# abrir_launcher PROGRAMA PASTA LOG: the players' program with a home, data
# and temporary folders of its own under PASTA and no proxy; sets `launcher`
# (its pid), `janela` and the window's X Y WIDTH HEIGHT, and fails when no
# window shows.
abrir_launcher() {
  env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
    HOME="$2/casa" XDG_DATA_HOME="$2/dados" XDG_CONFIG_HOME="$2/casa/.config" \
    XDG_CACHE_HOME="$2/casa/.cache" TMPDIR="$2/tmp" \
    "$1" >"$3" 2>&1 &
  launcher=$!
  pids+=($launcher)
  janela=$(achar_janela)
  conferir "janela-apareceu" [ -n "$janela" ]
  [ -n "$janela" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$janela")"  # X Y WIDTH HEIGHT
}

capturar() {  # capturar ARQUIVO: the launcher's window as it is on screen
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$1"
}

# A network of its own keeps what a test binds on abstract socket names (the
# display's socket, a squatter's name) apart from everything else on the
# machine. Without unshare (not root) the test runs as it is.
isolar_rede() {  # isolar_rede "$@"
  if [[ -z ${JANELA_REDE_PROPRIA:-} ]] && command -v ip >/dev/null && unshare -n true 2>/dev/null; then
    exec env JANELA_REDE_PROPRIA=1 unshare -n bash -c 'ip link set lo up && exec bash "$@"' _ "$0" "$@"
  fi
}
