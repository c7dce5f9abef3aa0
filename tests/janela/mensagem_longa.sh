#!/usr/bin/env bash
# A check that fails with a long text, in the real window under Xvfb:
#   mensagem_longa.sh PROGRAMA PASTA_DE_SAIDA
# The site address leads to a closed port through a long path, so the failure
# text runs to about 300 characters. The message line's action ("Trocar o
# endereço", nothing being installed) must still be drawn inside the window,
# and a click on it must open the settings. The screenshot is left in
# PASTA_DE_SAIDA/mensagem-longa.png.
set -uo pipefail
source "$(dirname "$0")/comum.sh"
isolar_rede "$@"
programa=$(realpath "$1")
capturas=$(realpath -m "$2")

saida=$capturas/mensagem-longa  # logs
mkdir -p "$saida"
rm -f "$capturas"/mensagem-longa*.png

pasta=$(mktemp -d -t pellomar-janela-XXXXXX)
trap 'encerrar; rm -rf "$pasta"' EXIT
mkdir -p "$pasta"/{dados/br.pellomar.launcher,casa,tmp}
site=http://127.0.0.1:9/servidores/pellomar-tirvo/atualizacoes-do-cliente/temporada-de-inverno/espelho-principal-da-regiao-sul/versao-estavel-para-todos-os-jogadores
printf '{"site":"%s"}' "$site" >"$pasta/dados/br.pellomar.launcher/launcher.json"

iniciar_tela
abrir_launcher "$programa" "$pasta" "$saida/launcher.log" || exit 1

# The refused connection fails at once; then the fade-in and the main
# button's focus.
sleep 4
capturar "$capturas/mensagem-longa.png"

# The action's gold (--ouro-c) in the progress column from the message
# line's top to the window's bottom: its box as WxH+X+Y, empty when none of
# it is drawn.
area_x=130 area_y=$((HEIGHT - 58)) area_w=$((WIDTH - 130 - 250))
caixa=$(convert "$capturas/mensagem-longa.png" -crop "${area_w}x58+${area_x}+${area_y}" +repage \
  -fuzz 12% -fill black +opaque '#f3d792' -fill white -opaque '#f3d792' -format '%@' info: 2>/dev/null)
echo "ação em ${caixa:-nada} (a partir de ${area_x},${area_y})"
IFS='x+' read -r w h x y <<<"$caixa"
conferir "acao-desenhada" test "${w:-0}" -ge 80 -a "${h:-0}" -ge 8
# Whole: its underline ends in the footer's 18 px of padding at the lowest,
# clear of the window's edge.
conferir "acao-inteira" [ $((area_y + ${y:-100} + ${h:-0})) -le $((HEIGHT - 12)) ]

# A click on it opens the settings: their veil darkens the stage.
claridade() {  # the stage's mean brightness, 0 to 100
  import -window root -crop "400x200+$((X + 60))+$((Y + 60))" +repage -format '%[fx:int(mean*100)]' info:
}
antes=$(claridade)
xdotool mousemove --window "$janela" $((area_x + ${x:-0} + ${w:-0} / 2)) $((area_y + ${y:-0} + ${h:-0} / 2)) click 1
sleep 1
depois=$(claridade)
echo "claridade do palco: $antes antes, $depois depois"
conferir "acao-abre-configuracoes" [ $((depois * 10)) -le $((antes * 7)) ]
capturar "$capturas/mensagem-longa-configuracoes.png"

echo "$falhas falhas; capturas em $capturas/mensagem-longa*.png"
[ "$falhas" -eq 0 ]
