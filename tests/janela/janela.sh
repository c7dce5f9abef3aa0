#!/usr/bin/env bash
# The window under Xvfb with a window manager (openbox):
#   janela.sh PROGRAMA PROGRAMA_DE_TESTE PASTA_DE_SAIDA FONTE_DE_ARRASTO COMPOSITOR_FALSO
# PROGRAMA is the players' program when it is built; PROGRAMA_DE_TESTE is the
# test build of the host that runs the test page. The screenshot is left in
# PASTA_DE_SAIDA/captura.png.
set -uo pipefail
source "$(dirname "$0")/comum.sh"
isolar_rede "$@"
programa=$1
teste=$2
saida=$3
fonte_de_arrasto=$4
compositor_falso=$5
mkdir -p "$saida"
rm -f "$saida"/captura.png
# The single-instance lock lives in the data folder: one of the test's own.
export XDG_DATA_HOME=$(realpath -m "$saida")/dados
rm -rf "$XDG_DATA_HOME"
iniciar_tela
janelas_na_tela() { xdotool search --onlyvisible --name '^Pellomar Tirvo$' | wc -l; }

# The test page: policy, global object, commands, host operations, events,
# and a page of another origin.
timeout 60 "$teste" --pagina-de-teste >"$saida/pagina.log" 2>&1
conferir "pagina-terminou" [ $? -eq 0 ]
for linha in script-inline-recusado app.js-rodou objeto-global comando-ida-e-volta comando-sem-argumentos \
             comando-falha-com-texto comando-desconhecido comando-vazio recusada-maximize recusada-unminimize recusada-set_size \
             evento alternar-nao-muda tamanho conexao-recusada; do
  conferir "pagina-$linha" grep -qx "ok $linha" "$saida/pagina.log"
done
# The host loads no page of another origin; the test then lets one in to show
# that the bridge refuses its calls too.
conferir "outra-origem-nao-carrega" grep -qx "depois-da-outra-origem pellomar://localhost/index.html" "$saida/pagina.log"
conferir "outra-origem-comando" grep -qx "outra rejected Command eco not allowed by ACL" "$saida/pagina.log"
conferir "outra-origem-janela" grep -qx "outra rejected Command plugin:window|minimize not allowed by ACL" "$saida/pagina.log"
conferir "outra-origem-inicio" grep -qx "outra rejected Command inicio not allowed by ACL" "$saida/pagina.log"
conferir "outra-origem-eventos" grep -qx "outra rejected Command plugin:event|listen not allowed by ACL" "$saida/pagina.log"
if grep -q "^falha" "$saida/pagina.log"; then grep "^falha" "$saida/pagina.log"; falhas=$((falhas + 1)); fi

# The program's own window.
"$programa" >"$saida/programa.log" 2>&1 &
primeiro=$!
pids+=($primeiro)
janela=$(achar_janela)
conferir "janela-apareceu" [ -n "$janela" ]
sleep 2
geometria=$(xwininfo -id "$janela")
echo "$geometria" >"$saida/xwininfo.txt"
campo() { echo "$geometria" | sed -n "s/^ *$1: *//p"; }
conferir "janela-960x600" [ "$(campo Width)x$(campo Height)" = "960x600" ]
conferir "janela-centrada" [ "$(campo 'Absolute upper-left X')x$(campo 'Absolute upper-left Y')" = "480x240" ]
propriedades=$(xprop -id "$janela")
echo "$propriedades" >"$saida/xprop.txt"
conferir "janela-sem-moldura" grep -q "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0" <<<"$propriedades"
conferir "janela-titulo" grep -q 'WM_NAME(UTF8_STRING) = "Pellomar Tirvo"' <<<"$propriedades"
conferir "janela-tamanho-fixo" grep -q "program specified maximum size: 960 by 600" <<<"$propriedades"
acoes=$(grep "_NET_WM_ALLOWED_ACTIONS" <<<"$propriedades")
conferir "janela-nao-maximiza" bash -c '! grep -q MAXIMIZE <<<"$0"' "$acoes"
conferir "janela-minimiza" grep -q "_NET_WM_ACTION_MINIMIZE" <<<"$acoes"
conferir "janela-icone" grep -q "_NET_WM_ICON(CARDINAL)" <<<"$propriedades"
# The page fades in: give it time to paint before the screenshot.
sleep 3
import -window root "$saida/captura.png"
conferir "captura" [ -s "$saida/captura.png" ]
# Before the page paints and where it leaves the window bare, the background is #0e0b10.
fundo=$(convert "$saida/captura.png" -crop "1x1+1438+838" -depth 8 txt:- | grep -o "#[0-9A-F]\{6\}" | head -1)
echo "canto inferior direito: $fundo"

# soltar_na_janela ENDERECO [TIPO]: drags ENDERECO (offered only as TIPO, when
# given) from the drag source at the top left and drops it on the window.
soltar_na_janela() {
  "$fonte_de_arrasto" "$@" >>"$saida/fonte.log" 2>&1 &
  local fonte=$!
  timeout 10 xdotool search --sync --onlyvisible --name '^fonte de arrasto$' >/dev/null
  sleep 0.5
  xdotool mousemove 100 100 mousedown 1
  sleep 0.3
  for passo in $(seq 1 40); do xdotool mousemove $((100 + passo * 20)) $((100 + passo * 12)); sleep 0.05; done
  sleep 0.5
  xdotool mouseup 1
  sleep 1.5
  kill "$fonte"
  wait "$fonte" 2>/dev/null
}

# A file dropped on the window is taken by the host: the page stays (the
# dropped page would paint the window red).
printf '<!doctype html><body style="background:#ff0000">solto</body>' >"$saida/solto.html"
soltar_na_janela "file://$saida/solto.html"
import -window root "$saida/soltura.png"
meio=$(convert "$saida/soltura.png" -crop "1x1+960+600" -depth 8 txt:- | grep -o "#[0-9A-F]\{6\}" | head -1)
conferir "soltar-arquivo-fica-na-pagina" bash -c '[ -n "$0" ] && [ "$0" != "#FF0000" ]' "$meio"

# A press on the title bar's drag marker moves the window.
xdotool mousemove 700 255 mousedown 1
for passo in $(seq 1 10); do xdotool mousemove $((700 + passo * 10)) $((255 + passo * 5)); sleep 0.05; done
xdotool mouseup 1
sleep 0.5
x=$(xwininfo -id "$janela" | sed -n 's/^ *Absolute upper-left X: *//p')
conferir "arrastar-move" [ "$x" -gt 480 ]

# A second start while the window is minimised: status 0, the window restored and focused.
xdotool windowminimize "$janela"
for _ in $(seq 50); do xprop -id "$janela" _NET_WM_STATE | grep -q HIDDEN && break; sleep 0.1; done
conferir "minimizada" bash -c 'xprop -id "$0" _NET_WM_STATE | grep -q HIDDEN' "$janela"
timeout 30 "$programa" >"$saida/segundo.log" 2>&1
conferir "segundo-inicio-status-0" [ $? -eq 0 ]
for _ in $(seq 50); do xprop -id "$janela" _NET_WM_STATE | grep -q HIDDEN || break; sleep 0.1; done
conferir "restaurada" bash -c '! xprop -id "$0" _NET_WM_STATE | grep -q HIDDEN' "$janela"
for _ in $(seq 50); do [ "$(xdotool getactivewindow 2>/dev/null)" = "$janela" ] && break; sleep 0.1; done
conferir "com-foco" [ "$(xdotool getactivewindow 2>/dev/null)" = "$janela" ]
conferir "uma-janela-so" [ "$(janelas_na_tela)" -eq 1 ]
kill "$primeiro"
wait "$primeiro" 2>/dev/null

# Another user holding the lock's name first is no running instance: whether
# it listens, only binds, or lets connections queue up, the start opens its
# own window and hands that user nothing.
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  for modo in escuta liga cheia; do
    setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - "br.pellomar.launcher.$(id -u)" "$modo" \
      <"$(dirname "$0")/outro_usuario.py" >"$saida/outro-usuario-$modo.log" 2>&1 &
    outro=$!
    pids+=($outro)
    for _ in $(seq 100); do grep -qs pronto "$saida/outro-usuario-$modo.log" && break; sleep 0.05; done
    "$programa" >"$saida/com-outro-usuario-$modo.log" 2>&1 &
    vitima=$!
    pids+=($vitima)
    conferir "outro-usuario-$modo-abre-janela" [ -n "$(achar_janela)" ]
    conferir "outro-usuario-$modo-nada-recebido" bash -c '! grep -q recebeu "$0"' "$saida/outro-usuario-$modo.log"
    kill "$vitima" "$outro" 2>/dev/null
    wait "$vitima" "$outro" 2>/dev/null
  done
fi

terminou_ou_abriu() {  # terminou_ou_abriu PID: PID ended (a zombie counts) or a second window shows
  local estado
  estado=$(ps -o stat= -p "$1")
  [[ -z $estado || $estado == Z* ]] || [ "$(janelas_na_tela)" -gt 1 ]
}
# dois_inicios NOME [PREFIXO...]: a first start, then a second one while its
# window shows, each run under PREFIXO: the second ends with status 0 and
# leaves one window on screen.
dois_inicios() {
  local nome=$1
  shift
  "$@" "$programa" >"$saida/$nome-primeiro.log" 2>&1 &
  local primeiro=$!
  pids+=($primeiro)
  conferir "$nome-primeiro-abre-janela" [ -n "$(achar_janela)" ]
  "$@" "$programa" >"$saida/$nome-segundo.log" 2>&1 &
  local segundo=$!
  pids+=($segundo)
  esperar 15 terminou_ou_abriu "$segundo"
  conferir "$nome-uma-janela" [ "$(janelas_na_tela)" -eq 1 ]
  kill "$segundo" 2>/dev/null
  wait "$segundo"
  conferir "$nome-segundo-status-0" [ $? -eq 0 ]
  kill "$primeiro"
  wait "$primeiro" 2>/dev/null
}

# Which start is first is decided in this user's own data folder, out of
# anyone else's reach: another user's listener changes nothing for two starts
# of this user, and neither does a network of its own for each start
# (abstract socket names live per network).
if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 - "br.pellomar.launcher.$(id -u)" escuta \
    <"$(dirname "$0")/outro_usuario.py" >"$saida/outro-usuario-dois-inicios.log" 2>&1 &
  outro=$!
  pids+=($outro)
  for _ in $(seq 100); do grep -qs pronto "$saida/outro-usuario-dois-inicios.log" && break; sleep 0.05; done
  dois_inicios outro-usuario-dois-inicios
  kill "$outro"
  wait "$outro" 2>/dev/null
else
  echo "sem root ou sem setpriv: fica de fora o teste do outro usuário"
fi
if unshare -n true 2>/dev/null; then
  # In a data folder deeper than a socket address holds.
  funda=$XDG_DATA_HOME/$(printf 'uma-pasta-bem-funda-%s/' 1 2 3 4 5 6)
  dois_inicios redes-separadas env XDG_DATA_HOME="$funda" unshare -n
else
  echo "sem unshare -n: fica de fora o teste das redes separadas"
fi

# A first instance that holds the lock but cannot be reached: a later start
# ends with status 0 and shows no window of its own.
mkdir -p "$XDG_DATA_HOME/br.pellomar.launcher"
/usr/bin/python3 -c 'import fcntl, signal, sys
trava = open(sys.argv[1], "w")
fcntl.flock(trava, fcntl.LOCK_EX)
print("pronto", flush=True)
signal.pause()' "$XDG_DATA_HOME/br.pellomar.launcher/instancia.trava" >"$saida/trava.log" 2>&1 &
trava=$!
pids+=($trava)
esperar 10 grep -qx pronto "$saida/trava.log"
rm -f "$XDG_DATA_HOME/br.pellomar.launcher/instancia.socket"
timeout 15 "$programa" >"$saida/sem-resposta.log" 2>&1
conferir "sem-resposta-status-0" [ $? -eq 0 ]
conferir "sem-resposta-sem-janela" [ "$(janelas_na_tela)" -eq 0 ]
kill "$trava"
wait "$trava" 2>/dev/null

# A data folder that cannot hold the lock (a file in its place, a read-only
# mount) leaves the start without it: the window still opens.
rm -rf "$saida/arquivo-no-lugar"
mkdir -p "$saida/arquivo-no-lugar"
printf 'x' >"$saida/arquivo-no-lugar/br.pellomar.launcher"
XDG_DATA_HOME=$saida/arquivo-no-lugar "$programa" >"$saida/sem-pasta-arquivo.log" 2>&1 &
vitima=$!
pids+=($vitima)
conferir "sem-pasta-arquivo-abre-janela" [ -n "$(achar_janela)" ]
kill "$vitima"
wait "$vitima" 2>/dev/null
if unshare -m true 2>/dev/null; then
  somente_leitura=$saida/somente-leitura
  rm -rf "$somente_leitura"
  mkdir -p "$somente_leitura/br.pellomar.launcher"
  XDG_DATA_HOME=$somente_leitura unshare -m bash -c 'mount --bind -o ro "$0" "$0" && exec "$1"' \
    "$somente_leitura/br.pellomar.launcher" "$programa" >"$saida/sem-pasta-leitura.log" 2>&1 &
  vitima=$!
  pids+=($vitima)
  conferir "sem-pasta-leitura-abre-janela" [ -n "$(achar_janela)" ]
  kill "$vitima"
  wait "$vitima" 2>/dev/null
fi

# No display: status 101 and the report, no window.
env -u DISPLAY timeout 30 "$programa" >/dev/null 2>"$saida/sem-tela.log"
conferir "sem-tela-status-101" [ $? -eq 101 ]
conferir "sem-tela-relato" grep -q "não deu para abrir o launcher" "$saida/sem-tela.log"

# A site on 127.0.0.1 that counts what it is asked for.
mkdir -p "$saida/site"
rm -f "$saida/site.porta"
/usr/bin/python3 "$(dirname "$0")/../site/servidor.py" --raiz "$saida/site" >"$saida/site.porta" 2>"$saida/site.log" &
pids+=($!)
esperar 10 test -s "$saida/site.porta"
site=http://127.0.0.1:$(head -1 "$saida/site.porta")
pedidos_ao_site() {
  /usr/bin/python3 -c 'import sys, urllib.request as u; print(u.urlopen(sys.argv[1]).read().decode())' \
    "$site/_controle/contagem"
}

# abrir_teste NOME CONSULTA AJUSTE...: the test build on the page that tries to
# leave (CONSULTA added to its query), with the window record changed by each
# AJUSTE ("chave=valor"), in a home of its own; its log is $saida/NOME.log.
casa=$saida/casa
rm -rf "$casa"
mkdir -p "$casa"/{dados,cache,config}
abrir_teste() {
  local nome=$1 ajuste
  local ajustes=(--janela "pagina=navegar.html?site=$site$2")
  shift 2
  for ajuste in "$@"; do ajustes+=(--janela "$ajuste"); done
  HOME=$casa XDG_DATA_HOME=$casa/dados XDG_CACHE_HOME=$casa/cache XDG_CONFIG_HOME=$casa/config \
    "$teste" --pagina-de-teste "${ajustes[@]}" >"$saida/$nome.log" 2>&1 &
  testando=$!
  pids+=($testando)
  esperar 20 grep -qx pronta "$saida/$nome.log"
  janela=$(achar_janela)
}
fechar_teste() {
  kill "$testando"
  wait "$testando" 2>/dev/null
}
so_a_pagina_local() {  # so_a_pagina_local LOG: the view never showed another address
  ! grep "^endereco " "$1" | grep -qv "^endereco pellomar://localhost/"
}

# From here on the screen has a compositor, as far as GTK can tell.
"$compositor_falso" >"$saida/compositor.log" 2>&1 &
compositor=$!
pids+=($compositor)
esperar 10 grep -qx pronto "$saida/compositor.log"
com_sombra() { xprop -id "$janela" _GTK_FRAME_EXTENTS | grep -q "= [1-9]"; }
sem_sombra() { ! com_sombra; }
# The page's top left corner on screen, XxY: the window's, inside the shadow.
canto_da_pagina() {
  local esquerda=0 topo=0 extensoes geometria
  extensoes=$(xprop -id "$janela" _GTK_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')
  [[ -n $extensoes ]] && IFS=, read -r esquerda _ topo _ <<<"$extensoes"
  geometria=$(xwininfo -id "$janela")
  local x y
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometria")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometria")
  echo "$((x + esquerda))x$((y + topo))"
}
achado_e() {  # achado_e ESTADO: the window found again (a new visual is a new X window), and ESTADO holds
  janela=$(xdotool search --onlyvisible --name '^Pellomar Tirvo$' 2>/dev/null | head -1)
  [ -n "$janela" ] && "$1"
}

# The window record is what the window does: with no shadow, drops left to the
# page, zoom keys on and private browsing, the window casts no shadow, the page
# gets the drop, Ctrl with "+" and "0" zoom, and its storage is gone at the
# next start.
abrir_teste registro "&ouvir-soltura" sombra=false soltar_arquivos=false zoom_por_teclas=true navegacao_privada=true
conferir "registro-abriu" [ -n "$janela" ]
conferir "registro-sem-sombra" sem_sombra
soltar_na_janela "$site/solto-na-pagina"
conferir "registro-pagina-recebe-soltura" esperar 5 grep -q "^soltou .*text/uri-list" "$saida/registro.log"
xdotool key ctrl+plus
conferir "registro-zoom-mais" esperar 5 grep -qx "zoom 1.10" "$saida/registro.log"
xdotool key ctrl+0
conferir "registro-zoom-volta" esperar 5 grep -qx "zoom 1.00" "$saida/registro.log"
fechar_teste

# The record as built: a shadow of GTK's own around a page still 960 by 600
# and no system frame, zoom keys off.
abrir_teste navegar ""
conferir "navegar-abriu" [ -n "$janela" ]
conferir "sombra" com_sombra
conferir "sombra-sem-moldura" bash -c 'xprop -id "$0" _NET_FRAME_EXTENTS | grep -q "= 0, 0, 0, 0"' "$janela"
conferir "sombra-pagina-960x600" grep -qx "tamanho 960x600" "$saida/navegar.log"
# The page is centred, not the box its shadow makes.
conferir "sombra-pagina-centrada" [ "$(canto_da_pagina)" = "480x240" ]
conferir "privada-nao-guardou" grep -qx "visitas 1" "$saida/navegar.log"
xdotool key ctrl+plus
sleep 0.5
conferir "sem-zoom-por-teclas" bash -c '! grep -q "^zoom" "$0"' "$saida/navegar.log"
# The view stays on the page's own origin: the page's own navigation and a
# link dropped in each form a browser offers it leave the page where it is,
# and the site is never asked.
conferir "navegar-recusado" esperar 10 grep -qx "ficou pellomar://localhost/navegar.html?site=$site" "$saida/navegar.log"
for tipo in text/uri-list _NETSCAPE_URL text/x-moz-url; do
  soltar_na_janela "$site/solto-${tipo//\//-}" "$tipo"
done
sleep 1
conferir "soltar-links-fica-na-pagina" so_a_pagina_local "$saida/navegar.log"
conferir "soltar-links-site-nao-pedido" [ "$(pedidos_ao_site)" = "{}" ]
# window.open of the page's own origin asks for a new window; the host refuses
# it for good: no view, no later handler asked.
xdotool mousemove 960 540 click 1
conferir "window-open-nulo" esperar 5 grep -qx "window.open null" "$saida/navegar.log"
conferir "window-open-pedido" grep -qx "create pedido" "$saida/navegar.log"
conferir "window-open-recusado-pelo-host" bash -c '! grep -q "create chegou ao teste" "$0"' "$saida/navegar.log"
conferir "window-open-uma-janela" [ "$(janelas_na_tela)" -eq 1 ]
# The shadow follows the compositor: when it goes the window goes back to no
# decorations at all (no band left around the page), and when it comes back
# the shadow returns; the page stays where it was.
kill -USR1 "$compositor"
conferir "sem-compositor-sem-sombra" esperar 10 achado_e sem_sombra
sem_compositor=$(xwininfo -id "$janela" | tr -s " ")
conferir "sem-compositor-960x600-opaca" \
  [ "$(grep -c -e "^ Width: 960$" -e "^ Height: 600$" -e "^ Depth: 24$" <<<"$sem_compositor")" -eq 3 ]
conferir "sem-compositor-no-lugar" [ "$(canto_da_pagina)" = "480x240" ]
conferir "sem-compositor-uma-janela" [ "$(janelas_na_tela)" -eq 1 ]
kill -USR2 "$compositor"
conferir "compositor-volta-sombra" esperar 10 achado_e com_sombra
conferir "compositor-volta-no-lugar" [ "$(canto_da_pagina)" = "480x240" ]
conferir "compositor-volta-translucida" bash -c 'xwininfo -id "$0" | grep -q "Depth: 32"' "$janela"
conferir "compositor-volta-uma-janela" [ "$(janelas_na_tela)" -eq 1 ]
# The page still runs in the window made again and takes a click.
xdotool mousemove 960 540 click 1
conferir "compositor-volta-pagina-viva" \
  esperar 5 bash -c '[ "$(grep -cx "window.open null" "$0")" -eq 2 ]' "$saida/navegar.log"
fechar_teste

echo "$falhas falhas; captura em $saida/captura.png"
[ "$falhas" -eq 0 ]
