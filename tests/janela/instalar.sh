#!/usr/bin/env bash
# A player's first run in the real window, under Xvfb:
#   instalar.sh PROGRAMA PASTA_DE_SAIDA
# A small client is published on the test site on 127.0.0.1; the launcher
# checks on start ("Instalar"), the main button is clicked with xdotool, the
# download runs ("Baixando", held open by a pause on one file), the new check
# offers "Jogar", a second click starts the game and the launcher exits with 0.
# The states are read from the site's request counts, the files on disk, the
# button's pixels and the launcher's exit; a screenshot of each is left in
# PASTA_DE_SAIDA/instalacao-{1-instalar,2-baixando,3-jogar}.png.
set -uo pipefail
programa=$(realpath "$1")
capturas=$(realpath -m "$2")
aqui=$(dirname "$(realpath "$0")")

source "$aqui/comum.sh"
isolar_rede "$@"

saida=$capturas/instalacao  # logs
mkdir -p "$saida"
rm -f "$capturas"/instalacao-*.png

pasta=$(mktemp -d -t pellomar-janela-XXXXXX)
trap 'encerrar; rm -rf "$pasta"' EXIT
mkdir -p "$pasta"/{cliente/dados/mapas,site,casa,tmp}
cliente=$pasta/cliente
jogo=$pasta/dados/br.pellomar.launcher/jogo
marca=$pasta/marca

# The client: a few files, one of them big enough to be seen downloading, and a
# "game" that notes where it was started.
head -c 400000 /dev/urandom >"$cliente/dados/mapas/mundo.otbm"
printf 'Pellomar Tirvo\n' >"$cliente/dados/itens.otb"
printf 'Bem-vindo, aventureiro.\n' >"$cliente/LEIA-ME.txt"
printf '#!/bin/sh\npwd >"%s"\n' "$marca" >"$cliente/otclient.exe"
cat >"$pasta/novidades.json" <<'FIM'
[{"data": "2024-05-01", "titulo": "Servidor aberto", "texto": "O continente de Pellomar espera por você."}]
FIM
/usr/bin/python3 "$aqui/../site/publicar.py" "$cliente" "$pasta/site" --servidor 127.0.0.1:9 \
  --novidades "$pasta/novidades.json" >"$saida/publicar.log" 2>&1
conferir "publicado" [ $? -eq 0 ]
digest=$(sha256sum "$cliente/dados/mapas/mundo.otbm" | cut -d' ' -f1)
grande=/baixar/cliente/objetos/${digest:0:2}/$digest
manifesto=/baixar/cliente/manifesto.bin
# Half of the big file, then a pause: the download state stays on screen.
printf '[{"caminho": "%s", "pausa_no_corpo_ms": 5000}]\n' "$grande" >"$pasta/regras.json"

/usr/bin/python3 "$aqui/../site/servidor.py" --raiz "$pasta/site" --regras "$pasta/regras.json" \
  >"$pasta/porta" 2>"$saida/servidor.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $pasta/porta ]] && break; sleep 0.1; done
site=http://127.0.0.1:$(head -1 "$pasta/porta")
mkdir -p "$pasta/dados/br.pellomar.launcher"
printf '{"site":"%s"}' "$site" >"$pasta/dados/br.pellomar.launcher/launcher.json"

pedidos() {  # pedidos CAMINHO: how many times the site served it
  /usr/bin/python3 -c 'import sys, urllib.request as u; print(u.urlopen(sys.argv[1]).read().decode())' \
    "$site/_controle/contagem?caminho=$1" 2>/dev/null || echo 0
}
pedido_ao_menos() { (($(pedidos "$1") >= $2)); }

iniciar_tela

abrir_launcher "$programa" "$pasta" "$saida/launcher.log" || exit 1

# The main button: the footer's right column (220 px wide, 22 px from the
# right edge), 62 px high, 18 px above the bottom edge.
botao_x=$((WIDTH - 22 - 110))
botao_y=$((HEIGHT - 18 - 31))
# A disabled button is drawn at 55% opacity and half grey: its red, averaged
# over a strip beside the label, drops from about 0.9 to about 0.4.
vermelho_do_botao() {
  import -window root -crop "150x8+$((X + botao_x - 100))+$((Y + botao_y + 20))" +repage \
    -format '%[fx:int(mean.r*100)]' info:
}
botao_ativo() { (($(vermelho_do_botao) >= 75)); }
botao_inativo() { (($(vermelho_do_botao) <= 60)); }
clicar() {
  xdotool mousemove --window "$janela" "$botao_x" "$botao_y" click 1
  xdotool mousemove --window "$janela" 480 300  # leave no hover on the button
}

# Start: the page checks by itself; nothing is installed, so it offers "Instalar".
conferir "verificou-ao-abrir" esperar 20 pedido_ao_menos "$manifesto" 1
conferir "instalar-oferecido" esperar 10 botao_ativo
sleep 0.5  # the fade-in and the button's focus ring
capturar "$capturas/instalacao-1-instalar.png"
conferir "nada-instalado" [ ! -e "$jogo/otclient.exe" ]
conferir "nada-baixado" [ "$(pedidos "$grande")" -eq 0 ]

# "Instalar": the download starts and stays open on the paused file.
clicar
conferir "download-comecou" esperar 10 pedido_ao_menos "$grande" 1
conferir "botao-inativo-baixando" esperar 5 botao_inativo
sleep 1.5  # a few progress events, and the bar's easing
capturar "$capturas/instalacao-2-baixando.png"
conferir "baixando-sem-o-arquivo-grande" [ ! -e "$jogo/dados/mapas/mundo.otbm" ]

# After the download the page checks again and offers "Jogar".
conferir "verificou-de-novo" esperar 20 pedido_ao_menos "$manifesto" 2
conferir "jogar-oferecido" esperar 10 botao_ativo
sleep 0.5
capturar "$capturas/instalacao-3-jogar.png"
conferir "cliente-instalado" diff -r "$cliente" "$jogo"
conferir "ainda-nao-jogou" [ ! -e "$marca" ]

# "Jogar": the game starts in its folder and the launcher closes with 0.
clicar
conferir "jogo-iniciado" esperar 10 test -s "$marca"
conferir "jogo-na-pasta-do-jogo" [ "$(cat "$marca" 2>/dev/null)" = "$jogo" ]
if esperar 10 bash -c '! kill -0 "$0" 2>/dev/null' "$launcher"; then
  wait "$launcher"
  status=$?
else
  status=parado
fi
conferir "launcher-saiu-com-0" [ "$status" = 0 ]

echo "$falhas falhas; capturas em $capturas/instalacao-*.png"
[ "$falhas" -eq 0 ]
