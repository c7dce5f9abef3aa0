// Checks of the host as the page sees it; each line goes back to the test.
'use strict';
const relatar = (texto) => window.webkit.messageHandlers.relatorio.postMessage(texto);
const conferir = (nome, certo, detalhe) => relatar((certo ? 'ok ' : 'falha ') + nome + (certo ? '' : ': ' + detalhe));
const h = window.__PELLOMAR__;

async function falhaDe(promessa) {
  try {
    return 'resolveu com ' + JSON.stringify(await promessa);
  } catch (erro) {
    return erro;
  }
}

(async () => {
  conferir('script-inline-recusado', window.__inline !== true, 'the inline script ran');
  conferir('app.js-rodou', true);
  conferir('objeto-global', typeof h.invocar === 'function' && typeof h.ouvir === 'function' &&
    typeof h.janela.minimizar === 'function' && typeof h.janela.fechar === 'function', 'missing members');

  const eco = await h.invocar('eco', { a: 1, texto: 'ação', lista: [1, 2], f: () => 1 });
  conferir('comando-ida-e-volta', eco.a === 1 && eco.texto === 'ação' && eco.lista[1] === 2 && !('f' in eco),
    JSON.stringify(eco));
  conferir('comando-sem-argumentos', (await h.invocar('eco')) !== undefined, 'no result');

  let texto = await falhaDe(h.invocar('falhar'));
  conferir('comando-falha-com-texto', texto === 'falhou de propósito', texto);
  texto = await falhaDe(h.invocar('Eco'));
  conferir('comando-desconhecido', texto === 'Command Eco not found', texto);
  texto = await falhaDe(h.invocar(''));
  conferir('comando-vazio', texto === 'Command  not found', texto);
  for (const operacao of ['maximize', 'unminimize', 'set_size']) {
    texto = await falhaDe(h.invocar('plugin:window|' + operacao, { label: 'main' }));
    conferir('recusada-' + operacao, texto === 'Command plugin:window|' + operacao + ' not allowed by ACL', texto);
  }

  // An allowed host operation, and an event sent from a worker thread.
  const chegou = new Promise((resolver) => {
    h.ouvir('progresso', (evento) => resolver(evento)).then(
      () => h.invocar('emitir', { fase: 'baixando', feitos: 3 }),
      (erro) => conferir('ouvir', false, erro));
  });
  const evento = await Promise.race([chegou, new Promise((r) => setTimeout(() => r(null), 5000))]);
  conferir('evento', evento && evento.event === 'progresso' && evento.payload.fase === 'baixando' &&
    evento.payload.feitos === 3 && typeof evento.id === 'number', JSON.stringify(evento));

  const antes = [window.innerWidth, window.innerHeight];
  texto = await falhaDe(h.invocar('plugin:window|internal_toggle_maximize', { label: 'main' }));
  await new Promise((r) => setTimeout(r, 300));
  conferir('alternar-nao-muda', texto === 'resolveu com null' && window.innerWidth === antes[0] &&
    window.innerHeight === antes[1], texto + ' ' + window.innerWidth + 'x' + window.innerHeight);
  conferir('tamanho', antes[0] === 960 && antes[1] === 600, antes.join('x'));

  // The policy allows no connection but the IPC origin.
  texto = await falhaDe(fetch('http://127.0.0.1:9/'));
  conferir('conexao-recusada', String(texto).startsWith('TypeError') || texto instanceof TypeError, String(texto));
  relatar('fim');
})().catch((erro) => { relatar('falha excecao: ' + erro); relatar('fim'); });
