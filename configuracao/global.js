// The host's global object, run in the page before the page's own script.
// Calls go to the host through the "pellomar" script message handler as
// [name, JSON text of the arguments]; the host answers with the JSON text of
// the result or rejects with the error text.
(() => {
  'use strict';
  if (window.__PELLOMAR__) return;
  const canal = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.pellomar;
  const postar = canal ? canal.postMessage.bind(canal) : null;
  const ARRASTAR = 'data-pellomar-arrastar';

  // Arguments are serialised here: a value the host cannot take (a function)
  // would otherwise make the message vanish and the promise never settle.
  function invocar(comando, argumentos) {
    return new Promise((resolver, rejeitar) => {
      let texto;
      try {
        texto = JSON.stringify(argumentos === undefined ? {} : argumentos);
      } catch (erro) {
        rejeitar(String(erro && erro.message || erro));
        return;
      }
      if (!postar) {
        rejeitar('Command ' + comando + ' not allowed by ACL');
        return;
      }
      postar([String(comando), texto === undefined ? '{}' : texto]).then(
        (resposta) => {
          try {
            resolver(resposta === undefined || resposta === null ? null : JSON.parse(resposta));
          } catch (erro) {
            rejeitar(String(erro && erro.message || erro));
          }
        },
        (erro) => rejeitar(erro && erro.message !== undefined ? erro.message : String(erro)));
    });
  }

  // Listeners by id; the id is chosen here so that an event that arrives
  // before the host's answer to "listen" still finds its handler.
  const ouvintes = new Map();
  let proximo = 1;

  function ouvir(evento, manipulador) {
    const id = proximo++;
    ouvintes.set(id, { evento: String(evento), manipulador });
    return invocar('plugin:event|listen', { event: String(evento), id }).then(
      () => () => parar(evento, id),
      (erro) => {
        ouvintes.delete(id);
        throw erro;
      });
  }

  function parar(evento, id) {
    ouvintes.delete(id);
    return invocar('plugin:event|unlisten', { event: String(evento), id });
  }

  // Called by the host for every event this page listens to.
  function entregar(evento, texto) {
    let payload;
    try {
      payload = JSON.parse(texto);
    } catch (_) {
      return;
    }
    for (const [id, ouvinte] of ouvintes) {
      if (ouvinte.evento !== evento) continue;
      try {
        ouvinte.manipulador({ event: evento, id, payload });
      } catch (erro) {
        setTimeout(() => { throw erro; });
      }
    }
  }

  const janela = Object.freeze({
    rotulo: 'main',
    minimizar: () => invocar('plugin:window|minimize', { label: 'main' }),
    fechar: () => invocar('plugin:window|close', { label: 'main' }),
  });

  // A primary press directly on an element with the marker moves the window;
  // a double press asks for the toggle.
  document.addEventListener('mousedown', (evento) => {
    if (evento.button !== 0) return;
    const alvo = evento.target;
    if (!(alvo instanceof Element) || !alvo.hasAttribute(ARRASTAR)) return;
    evento.preventDefault();
    const operacao = evento.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invocar('plugin:window|' + operacao, { label: 'main' }).catch(() => {});
  }, true);

  Object.defineProperty(window, '__PELLOMAR__', {
    value: Object.freeze({ invocar, ouvir, janela, _entregar: entregar }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
