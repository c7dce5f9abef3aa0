// Placeholder page: shows the backend's start-up record and wires the window buttons.
'use strict';
const host = window.__PELLOMAR__;
document.getElementById('b-min').addEventListener('click', () => host.janela.minimizar());
document.getElementById('b-fechar').addEventListener('click', () => host.janela.fechar());
host.invocar('inicio').then(
  (info) => { document.getElementById('aviso').textContent = 'Launcher ' + info.versao; },
  (erro) => { document.getElementById('aviso').textContent = String(erro); });
