// A page that tries to leave the launcher's origin:
// "navegar.html?site=ADDRESS", with "&ouvir-soltura" taking drops itself.
'use strict';
const relatar = (texto) => window.webkit.messageHandlers.relatorio.postMessage(texto);
const parametros = new URLSearchParams(location.search);
const site = parametros.get('site');

// The page's storage counts the starts that kept it.
let visitas = 1;
try {
  visitas += Number(localStorage.getItem('visitas') || 0);
  localStorage.setItem('visitas', String(visitas));
} catch (erro) {
  relatar('falha armazenamento: ' + erro);
}
relatar('visitas ' + visitas);
relatar('tamanho ' + innerWidth + 'x' + innerHeight);

if (parametros.has('ouvir-soltura')) {
  addEventListener('dragover', (evento) => evento.preventDefault());
  addEventListener('drop', (evento) => {
    evento.preventDefault();
    relatar('soltou ' + [...evento.dataTransfer.types].join(','));
  });
}

// A click opens a window of the page's own origin.
addEventListener('click', () => {
  const aberta = window.open('navegar.html?aberta', '_blank');
  relatar('window.open ' + (aberta === null ? 'null' : 'janela'));
});

relatar('pronta');
location.href = site + '/pagina-remota';
// Still here once the refused navigation would have replaced the page.
setTimeout(() => relatar('ficou ' + location.href), 1500);
