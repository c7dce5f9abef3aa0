// A page that tries to leave the launcher's origin: "navegar.html?site=ADDRESS".
'use strict';
const relatar = (texto) => window.webkit.messageHandlers.relatorio.postMessage(texto);
const site = new URLSearchParams(location.search).get('site');

relatar('pronta');
location.href = site + '/pagina-remota';
// Still here once the refused navigation would have replaced the page.
setTimeout(() => relatar('ficou ' + location.href), 1500);
