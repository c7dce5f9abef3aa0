// Layout at the window's 960x600, and screenshots of the main states
// (kept in build/telas-pagina, or $PELLOMAR_TELAS).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { preparar, encerrar, abrir, fechar, ate, ler, resumo, tela, INICIO } = require("./apoio");

before(preparar);
after(encerrar);

const NOVIDADES = [
  { data: "14/06/2025", titulo: "Festival das Brasas", texto: "De sexta a domingo, as forjas de Tirvo dobram a experiência.\nTraga seus amigos!" },
  { data: "02/06/2025", titulo: "Nova ilha: Cúpula de Vaelor", texto: "Uma cidade inteira para explorar, com masmorras novas e chefes lendários." },
  { data: "20/05/2025", titulo: "Manutenção concluída", texto: "O servidor voltou mais rápido e estável." },
];

test("layout at 960x600: ellipsis, two message lines, news scroll, page never scrolls", async () => {
  const muitas = Array.from({ length: 30 }, (_, i) => ({ data: `${i + 1}/01/2025`, titulo: `Novidade ${i + 1}`, texto: "Texto da novidade." }));
  const aberta = await abrir();
  const { pagina, host } = aberta;
  await host.atender("inicio", INICIO);
  await host.recusar("verificar", "Não deu para falar com o site (http://um-endereco-muito-longo.exemplo.com.br:8470/baixar/cliente/manifesto.bin): " +
    "Could not resolve host: um-endereco-muito-longo.exemplo.com.br; Name or service not known; tentativa após tentativa sem resposta alguma do servidor");
  const m = await pagina.$eval("#msg-texto", (el) => ({
    linhas: el.clientHeight / parseFloat(getComputedStyle(el).lineHeight),
    cortada: el.scrollHeight > el.clientHeight,
    dica: el.parentElement.title,
  }));
  assert.equal(Math.round(m.linhas), 2);
  assert.ok(m.cortada, "the rest of the message is cut");
  assert.match(m.dica, /tentativa após tentativa sem resposta alguma do servidor$/);
  const b = await pagina.$eval("#b-acao", (el) => ({ largura: el.getBoundingClientRect().width, cabe: el.scrollWidth <= el.clientWidth, fonte: getComputedStyle(el).fontSize }));
  assert.equal(b.largura, 220);
  assert.ok(b.cabe, "Tentar de novo fits its column");
  assert.equal(b.fonte, "21px");
  await tela(pagina, "falha-na-conferencia");

  await pagina.click("#b-acao");
  await host.atender("verificar", resumo({ novidades: muitas }));
  const caixa = await pagina.$eval("#novidades", (el) => {
    el.scrollTop = 200;
    return { rola: el.scrollHeight > el.clientHeight, topo: el.scrollTop, overflow: getComputedStyle(el).overflowY };
  });
  assert.ok(caixa.rola);
  assert.equal(caixa.topo, 200, "the news list scrolls");
  assert.equal(caixa.overflow, "auto");
  const doc = await pagina.evaluate(() => {
    window.scrollTo(0, 500);
    document.body.scrollTop = 500;
    const e = document.scrollingElement;
    const rodape = document.querySelector(".rodape").getBoundingClientRect();
    return { altura: e.scrollHeight, rolou: e.scrollTop + document.body.scrollTop, rodape: rodape.bottom };
  });
  assert.equal(doc.altura, 600);
  assert.equal(doc.rolou, 0, "the page never scrolls");
  assert.equal(doc.rodape, 600, "the footer ends at the window's bottom");

  await pagina.evaluate(() => { document.getElementById("fase").textContent = "Baixando 123.456.789 de 123.456.789 arquivos ".repeat(3); });
  const f = await pagina.$eval("#fase", (el) => ({
    cortada: el.scrollWidth > el.clientWidth,
    reticencias: getComputedStyle(el).textOverflow,
    uma: el.getBoundingClientRect().height <= 1.2 * 15 + 1,
  }));
  assert.deepEqual(f, { cortada: true, reticencias: "ellipsis", uma: true });
  await fechar(aberta);
});

// About 300 characters: a proxy that wants a login, on a long host name.
const FALHA_LONGA = ("Não deu para falar com o site (http://atualizacoes.servidor-de-jogos-com-um-nome-bem-comprido.exemplo.com.br:8470/baixar/cliente/manifesto.bin): " +
  "Received HTTP code 407 from proxy after CONNECT; o proxy da rede pede usuário e senha antes de deixar passar qualquer pedido ao site do jogo").padEnd(300, ".");

test("a long failure text leaves the extra action whole and clickable", async () => {
  assert.equal(FALHA_LONGA.length, 300);
  for (const instalado of [true, false]) {
    const aberta = await abrir();
    const { pagina, host } = aberta;
    await host.atender("inicio", { ...INICIO, instalado });
    await host.recusar("verificar", FALHA_LONGA);
    const medir = () => pagina.evaluate(() => {
      const caixa = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
      const extra = caixa("b-extra");
      const alvo = document.elementFromPoint(extra.x + extra.width / 2, extra.y + extra.height / 2);
      const texto = document.getElementById("msg-texto");
      return {
        msg: caixa("msg"), extra, noTopo: alvo && alvo.id,
        linhas: Math.round(texto.clientHeight / parseFloat(getComputedStyle(texto).lineHeight)),
        cortado: texto.scrollHeight > texto.clientHeight,
        rolou: document.getElementById("msg").scrollTop + texto.scrollTop,
      };
    });
    const m = await medir();
    assert.ok(m.extra.width > 0 && m.extra.height > 0);
    for (const [lado, dentro] of [["left", m.extra.x >= m.msg.x], ["right", m.extra.right <= m.msg.right],
      ["top", m.extra.y >= m.msg.y], ["bottom", m.extra.bottom <= m.msg.bottom],
      ["window", m.extra.right <= 960 && m.extra.bottom <= 600]]) {
      assert.ok(dentro, `the action's ${lado} edge is inside the message line: ${JSON.stringify(m)}`);
    }
    assert.equal(m.noTopo, "b-extra", "nothing covers the action");
    assert.equal(m.linhas, 2);
    assert.ok(m.cortado, "the text alone is cut");
    assert.equal((await ler(pagina)).dica, FALHA_LONGA);
    if (instalado) await tela(pagina, "falha-longa");

    // Tabbing to it scrolls nothing; Enter acts.
    await pagina.focus("#b-acao");
    await pagina.keyboard.press("Shift+Tab");
    assert.equal((await ler(pagina)).foco, "b-extra");
    const depois = await medir();
    assert.equal(depois.rolou, 0);
    assert.deepEqual(depois.extra, m.extra);
    await pagina.keyboard.press("Enter");
    if (instalado) await host.chamada("jogar");
    else assert.equal((await ler(pagina)).config, true, "Trocar o endereço opens the settings");
    await fechar(aberta);
  }
});

test("long words in news wrap inside the box, which scrolls only vertically", async () => {
  const novidades = [
    { data: "14/06/2025", titulo: "https://pellomar.exemplo.com.br/forum/topicos/festival-das-brasas-regulamento-completo", texto: "Leia em https://pellomar.exemplo.com.br/forum/topicos/festival-das-brasas-regulamento-completo?pagina=1 tudo." },
    { data: "02/06/2025", titulo: "Supercalifragilisticoespialidosoextraordinariamente", texto: "a".repeat(120) },
  ];
  const aberta = await ate("pronto", { resposta: resumo({ novidades }) });
  const caixa = await aberta.pagina.$eval("#novidades", (el) => {
    el.scrollLeft = 50;
    return { largura: el.scrollWidth, visivel: el.clientWidth, rolou: el.scrollLeft };
  });
  assert.deepEqual(caixa, { largura: caixa.visivel, visivel: 298, rolou: 0 });
  await fechar(aberta);
});

test("the keyboard focus ring has corners of 4 on every element of the page", async () => {
  const aberta = await ate("pronto", { resposta: resumo({ launcher_novo: "1.2.0" }) });
  const { pagina } = aberta;
  const anel = async () => {
    const vistos = {};
    for (let i = 0; i < 20; i++) {
      await pagina.keyboard.press("Tab");
      const a = await pagina.evaluate(() => {
        const el = document.activeElement;
        const s = getComputedStyle(el);
        return { nome: el.id || el.textContent.trim() || el.className, visivel: el.matches(":focus-visible"),
          cantos: s.borderTopLeftRadius, anel: `${s.outlineWidth} ${s.outlineStyle} ${s.outlineColor} ${s.outlineOffset}` };
      });
      if (a.nome in vistos) break;
      vistos[a.nome] = a;
    }
    return vistos;
  };
  const foco = { visivel: true, cantos: "4px", anel: "2px solid rgb(255, 107, 44) 2px" };
  const pagina1 = await anel();
  for (const nome of ["b-config", "b-min", "b-fechar", "Site", "Criar conta", "b-launcher", "b-acao"]) {
    assert.deepEqual(pagina1[nome] && { ...pagina1[nome], nome: undefined }, { ...foco, nome: undefined }, nome);
  }
  await pagina.click("#b-config");
  const config = await anel();
  for (const nome of ["Salvar", "b-conferir", "Abrir a pasta do jogo", "b-voltar"]) {
    assert.deepEqual(config[nome] && { ...config[nome], nome: undefined }, { ...foco, nome: undefined }, nome);
  }
  await fechar(aberta);
});

test("screenshots of the main states", async () => {
  const pronto = await ate("pronto", { resposta: resumo({ novidades: NOVIDADES }) });
  await pronto.pagina.waitForTimeout(1200);
  await tela(pronto.pagina, "pronto");
  await fechar(pronto);

  const baixando = await ate("oferta", { resposta: resumo({ novidades: NOVIDADES, faltam: 120, total: 340, bytes: 1250000000, launcher_novo: "1.2.0" }), relogio: true });
  await tela(baixando.pagina, "oferta");
  await baixando.pagina.click("#b-acao");
  await baixando.host.chamada("atualizar");
  const evento = (bytes, feitos) => baixando.host.emitir({ fase: "baixando", feitos, total: 120, bytes, bytes_total: 1250000000 });
  await evento(3345678, 10);
  await baixando.pagina.clock.runFor(2000);
  await evento(512345678, 52);
  await baixando.pagina.clock.runFor(1500);
  await tela(baixando.pagina, "baixando");
  const emblema = await baixando.pagina.$eval(".emblema", (el) => [el.getBoundingClientRect().width, Math.round(el.getBoundingClientRect().height)]);
  assert.deepEqual(emblema, [470, 279], "the notice's row leaves the emblem its size");
  await fechar(baixando);

  const config = await ate("pronto", { resposta: resumo({ novidades: NOVIDADES, online: false }) });
  await config.pagina.waitForTimeout(1200);
  await config.pagina.click("#b-config");
  await config.pagina.waitForTimeout(400);
  await tela(config.pagina, "configuracoes");
  await fechar(config);

  const inicio = await abrir();
  await inicio.host.atender("inicio", INICIO);
  await inicio.host.chamada("verificar");
  await inicio.pagina.waitForTimeout(1000);
  await tela(inicio.pagina, "procurando");
  await fechar(inicio);
});
