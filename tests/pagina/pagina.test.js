// News, the settings overlay, shortcuts, window buttons, keys, menu, motion.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { preparar, encerrar, abrir, fechar, ate, ler, resumo, INICIO, POLITICA, HASH_APP } = require("./apoio");

before(preparar);
after(encerrar);

const OCUPADO = "O launcher já está trabalhando, espere terminar.";

test("news are text, never markup; line breaks show; failures keep shown items", async () => {
  const novidades = [
    { data: "12/03/2025", titulo: "<img src=x id=intruso>Evento", texto: "linha um\nlinha <b>dois</b>" },
    { data: "01/03/2025", titulo: "Manutenção", texto: "Servidor volta às 18h." },
  ];
  const aberta = await ate("pronto", { resposta: resumo({ novidades }) });
  const { pagina, host } = aberta;
  const itens = await pagina.$$eval("#novidades > article.nov", (a) => a.map((x) => ({
    partes: [...x.children].map((c) => c.tagName + ":" + c.textContent),
    linhas: Math.round(x.querySelector("p").getBoundingClientRect().height / parseFloat(getComputedStyle(x.querySelector("p")).lineHeight)),
  })));
  assert.deepEqual(itens[0].partes, ["TIME:12/03/2025", "H3:<img src=x id=intruso>Evento", "P:linha um\nlinha <b>dois</b>"]);
  assert.equal(itens[0].linhas, 2, "the line break breaks the line");
  assert.equal(itens.length, 2);
  assert.equal(await pagina.$("#intruso"), null);
  assert.equal(await pagina.$("#novidades b"), null);

  await pagina.click("#b-config");
  await pagina.click("#b-conferir");
  await host.recusar("verificar", "falhou");
  assert.equal((await ler(pagina)).novidades.length, 2, "a failed check keeps the items");
  await pagina.click("#b-acao");
  await host.atender("verificar", resumo({ novidades: [] }));
  assert.deepEqual((await ler(pagina)).novidades, ["vazio:Nenhuma novidade por enquanto."]);
  await fechar(aberta);
});

test("a rebuilt news list starts at its top, where the newest item is", async () => {
  const muitas = (versao) => Array.from({ length: 30 }, (_, i) => ({ data: `${i + 1}/01/2025`, titulo: `Novidade ${versao}.${i + 1}`, texto: "Texto da novidade." }));
  const aberta = await ate("oferta", { resposta: resumo({ faltam: 2, bytes: 5000, novidades: muitas(1) }) });
  const { pagina, host } = aberta;
  const rolada = await pagina.$eval("#novidades", (el) => {
    el.scrollTop = el.scrollHeight;
    return el.scrollTop;
  });
  assert.ok(rolada > 0, "the list is scrolled down to its end");

  // The check that follows a download rebuilds the list.
  await pagina.click("#b-acao");
  await host.atender("atualizar", null);
  await host.atender("verificar", resumo({ novidades: muitas(2) }));
  const caixa = await pagina.$eval("#novidades", (el) => ({ topo: el.scrollTop, primeiro: el.querySelector("h3").textContent }));
  assert.deepEqual(caixa, { topo: 0, primeiro: "Novidade 2.1" });
  await fechar(aberta);
});

test("the settings overlay: open, Escape, Voltar, full check, folder", async () => {
  const aberta = await ate("pronto");
  const { pagina, host } = aberta;
  await pagina.click("#b-config");
  let e = await ler(pagina);
  assert.equal(e.config, true);
  assert.equal(e.foco, "c-site");
  assert.equal(await pagina.inputValue("#c-site"), INICIO.site);
  assert.equal(await pagina.textContent("#c-padrao"), INICIO.padrao);
  await pagina.fill("#c-site", "editado");
  await pagina.keyboard.press("Escape");
  assert.equal((await ler(pagina)).config, false);
  await pagina.click("#b-config");
  assert.equal(await pagina.inputValue("#c-site"), INICIO.site, "opening refills the field");
  await pagina.click("#b-voltar");
  assert.equal((await ler(pagina)).config, false);

  // The title bar stays usable while the overlay is open.
  await pagina.click("#b-config");
  await pagina.click("#b-min");
  await pagina.click("#b-fechar");
  assert.deepEqual(await host.janela(), ["minimizar", "fechar"]);
  await pagina.click('#config [data-abrir="pasta"]');
  assert.deepEqual(await host.atender("abrir"), { alvo: "pasta" });
  assert.equal((await ler(pagina)).config, true, "the folder button leaves the overlay open");
  await pagina.click("#b-conferir");
  assert.deepEqual((await host.chamada("verificar")).argumentos, { forcar: true });
  e = await ler(pagina);
  assert.equal(e.config, false);
  assert.equal(e.fase, "Conferindo todos os arquivos…");
  await fechar(aberta);
});

test("saving: success closes and checks, failure stays open with the field as typed", async () => {
  const aberta = await ate("pronto");
  const { pagina, host } = aberta;
  await pagina.click("#b-config");
  await pagina.fill("#c-site", "  site-ruim ");
  await pagina.press("#c-site", "Enter");
  assert.deepEqual(await host.recusar("salvar_site", "endereço inválido: site-ruim"), { site: "  site-ruim " });
  let e = await ler(pagina);
  assert.equal(e.config, true);
  assert.equal(await pagina.textContent("#c-erro"), "Endereço inválido: site-ruim");
  assert.equal(await pagina.isVisible("#c-erro"), true);
  assert.equal(await pagina.inputValue("#c-site"), "  site-ruim ");

  await pagina.fill("#c-site", "novo.exemplo:8080");
  await pagina.click("#f-site button[type=submit]");
  await host.atender("salvar_site", "http://novo.exemplo:8080");
  await host.chamada("verificar");
  e = await ler(pagina);
  assert.equal(e.config, false);
  assert.equal(e.fase, "Procurando atualizações…");
  assert.equal(pagina.url().endsWith("/index.html"), true, "the form is never sent by the document");
  await fechar(aberta);

  // The saved address is what the overlay shows next time.
  const outra = await ate("pronto");
  await outra.pagina.click("#b-config");
  await outra.pagina.click("#f-site button[type=submit]");
  await outra.host.atender("salvar_site", "http://outro:1");
  await outra.host.atender("verificar", resumo());
  await outra.pagina.click("#b-config");
  assert.equal(await outra.pagina.inputValue("#c-site"), "http://outro:1");
  await fechar(outra);
});

test("without an inicio record the overlay is empty and a save still checks", async () => {
  const aberta = await abrir();
  const { pagina, host } = aberta;
  await host.recusar("inicio", "falhou");
  await host.recusar("verificar", "falhou");
  await pagina.click("#b-extra");
  assert.equal(await pagina.inputValue("#c-site"), "");
  assert.equal(await pagina.textContent("#c-padrao"), "");
  await pagina.fill("#c-site", "http://1.2.3.4:5");
  await pagina.press("#c-site", "Enter");
  await host.atender("salvar_site", "http://1.2.3.4:5");
  await host.chamada("verificar");
  assert.equal((await ler(pagina)).config, false);
  await fechar(aberta);
});

test("busy refusals show where the command was called", async () => {
  // A save sent while a check runs shows the refusal in the overlay.
  const aberta = await ate("pronto");
  const { pagina, host } = aberta;
  await pagina.click("#b-config");
  await pagina.click("#b-conferir");
  const check = await host.chamada("verificar");
  await pagina.click("#b-config");
  assert.equal((await ler(pagina)).config, false, "the gear does nothing during a check");
  await pagina.evaluate(() => { document.getElementById("config").hidden = false; });
  await pagina.press("#c-site", "Enter");
  await host.recusar("salvar_site", OCUPADO);
  assert.equal(await pagina.textContent("#c-erro"), OCUPADO);
  assert.equal((await ler(pagina)).config, true);
  await host.responder(check.id, resumo({ launcher_novo: "1.1.0" }));
  await pagina.click("#b-voltar");

  // Jogar while the launcher update runs: the refusal in the message line, Jogar back.
  await pagina.click("#b-launcher");
  await host.chamada("atualizar_launcher");
  await pagina.click("#b-acao");
  await host.recusar("jogar", "Espere o launcher terminar.");
  const e = await ler(pagina);
  assert.equal(e.msg, "Espere o launcher terminar.");
  assert.equal(e.botao, "Jogar");
  assert.equal(e.ativo, true);
  assert.equal(e.fase, "Baixando o launcher novo…");
  await fechar(aberta);
});

test("shortcuts call abrir at any time and show failures in the message line", async () => {
  const aberta = await ate("verificando");
  const { pagina, host } = aberta;
  await host.chamada("verificar");
  await pagina.click('[data-abrir="site"]');
  assert.deepEqual(await host.atender("abrir"), { alvo: "site" });
  assert.equal((await ler(pagina)).msg, null, "success shows nothing");
  await pagina.click('[data-abrir="conta"]');
  assert.deepEqual(await host.recusar("abrir", "não deu para abrir o navegador"), { alvo: "conta" });
  const e = await ler(pagina);
  assert.equal(e.msg, "Não deu para abrir o navegador");
  assert.equal(e.extra, null);
  assert.equal(e.fase, "Procurando atualizações…");
  await fechar(aberta);
});

test("the main button's long labels get longo", async () => {
  const aberta = await ate("oferta", { resposta: resumo({ faltam: 1, bytes: 10 }) });
  const { pagina, host } = aberta;
  assert.equal((await ler(pagina)).longo, false, "Atualizar (9)");
  await pagina.click("#b-acao");
  await host.recusar("atualizar", "falhou");
  assert.equal((await ler(pagina)).longo, true, "Tentar de novo (14)");
  const letras = await pagina.$eval("#b-acao", (b) => getComputedStyle(b).textTransform);
  assert.equal(letras, "uppercase");
  await fechar(aberta);
});

test("the context menu opens only on the address field", async () => {
  const aberta = await ate("pronto");
  const { pagina } = aberta;
  await pagina.click("#b-config");
  const suprimido = (seletor) => pagina.$eval(seletor, (el) => {
    const e = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    return !el.dispatchEvent(e);
  });
  assert.equal(await suprimido("#c-site"), false);
  for (const seletor of ["body", "#fase", ".marca", "#t-config", "#novidades"]) {
    assert.equal(await suprimido(seletor), true, seletor);
  }
  await fechar(aberta);
});

test("the drag marker sits on the title bar, the brand and the version label only", async () => {
  const aberta = await ate("pronto");
  const marcados = await aberta.pagina.$$eval("[data-pellomar-arrastar]", (l) => l.map((e) => (e.id || e.className) + "=" + e.getAttribute("data-pellomar-arrastar")));
  assert.deepEqual(marcados, ["barra=", "marca=", "versao-launcher="]);
  await fechar(aberta);
});

test("embers draw, and reduced motion stops every animation and ember", async () => {
  const brilho = (pagina) => pagina.$eval("#brasas", (c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let soma = 0;
    for (let i = 3; i < d.length; i += 4) soma += d[i];
    return { soma, largura: c.width };
  });
  const normal = await ate("pronto");
  await normal.pagina.waitForTimeout(300);
  const b = await brilho(normal.pagina);
  assert.equal(b.largura, 960);
  assert.ok(b.soma > 0, "embers are drawn");
  await fechar(normal);

  const calmo = await ate("pronto", { movimentoReduzido: true, resposta: resumo({ online: true }) });
  const { pagina } = calmo;
  await pagina.waitForTimeout(300);
  assert.equal((await brilho(pagina)).soma, 0, "no ember is ever drawn");
  await pagina.click("#b-config");
  const estilos = await pagina.evaluate(() => {
    const todos = [...document.querySelectorAll("*")];
    const movem = [];
    for (const el of todos) {
      for (const pseudo of [null, "::before", "::after"]) {
        const s = getComputedStyle(el, pseudo);
        if (s.animationName !== "none" || !/^0s(, 0s)*$/.test(s.transitionDuration)) movem.push(el.id || el.className + (pseudo || ""));
      }
    }
    const halo = getComputedStyle(document.querySelector(".on .ponto"), "::after").display;
    return { movem, halo, opacidade: getComputedStyle(document.querySelector(".emblema")).opacity };
  });
  assert.deepEqual(estilos.movem, []);
  assert.equal(estilos.halo, "none");
  assert.equal(estilos.opacidade, "1");
  await fechar(calmo);
});

test("the page runs under the window's policy, which refuses inline script", async () => {
  const aberta = await ate("pronto");
  const { pagina } = aberta;
  const resposta = await pagina.request.get(pagina.url());
  const politica = resposta.headers()["content-security-policy"];
  assert.equal(politica, POLITICA);
  assert.equal(HASH_APP.length, 53);
  const barrado = await pagina.evaluate(async () => {
    const s = document.createElement("script");
    s.textContent = "window.__rodou = true";
    document.body.append(s);
    await new Promise((f) => setTimeout(f, 50));
    const v = window.__teste.violacoes.splice(0);
    return { rodou: window.__rodou === true, violacoes: v.length };
  });
  assert.deepEqual(barrado, { rodou: false, violacoes: 1 });
  aberta.problemas.length = 0; // the browser logs the refusal it was asked to make
  await fechar(aberta);
});
