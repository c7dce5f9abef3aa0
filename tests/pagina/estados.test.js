// The footer's states and what moves the page between them.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { preparar, encerrar, abrir, fechar, ate, ler, resumo, INICIO } = require("./apoio");

before(preparar);
after(encerrar);

test("Start shows the document's own state until the check starts, then Checking", async () => {
  const aberta = await abrir();
  const { pagina, host } = aberta;
  let e = await ler(pagina);
  assert.equal(e.fase, "Conferindo arquivos…");
  assert.equal(e.detalhe, "");
  assert.equal(e.modo, "");
  assert.equal(e.botao, "Aguarde");
  assert.equal(e.ativo, false);
  assert.equal(e.msg, null);
  assert.equal(e.servidor, "Procurando o servidor…");
  assert.deepEqual(e.novidades, ["vazio:Carregando…"]);
  assert.equal(e.versao, "");
  assert.deepEqual(await host.abertas(), ["inicio"], "nothing but inicio before its answer");

  await host.atender("inicio", INICIO);
  const check = await host.chamada("verificar");
  assert.deepEqual(check.argumentos, { forcar: false });
  e = await ler(pagina);
  assert.equal(e.versao, "launcher 1.0.1");
  assert.equal(e.fase, "Procurando atualizações…");
  assert.equal(e.modo, "indef");
  assert.equal(e.valor, null, "no current value while the bar moves");
  assert.equal(e.botao, "Aguarde");
  assert.equal(e.ativo, false);

  await host.emitir({ fase: "verificando", feitos: 1234, total: 5000, bytes: 0, bytes_total: 0 });
  e = await ler(pagina);
  assert.equal(e.fase, "Procurando atualizações…", "the phase line keeps its text");
  assert.equal(e.detalhe, "1.234 de 5.000 arquivos");
  assert.equal(e.modo, "");
  assert.equal(e.largura, "24.68%");
  assert.equal(e.valor, "25");
  await host.emitir({ fase: "verificando", feitos: 1, total: 1, bytes: 0, bytes_total: 0 });
  assert.equal((await ler(pagina)).detalhe, "1 de 1 arquivos", "plural also for one file");
  await fechar(aberta);
});

test("Ready: Jogar, and the offline warning only when nothing is missing", async () => {
  const casos = [
    { r: resumo({ faltam: 0, online: true }), msg: null, pilula: "on", servidor: "Servidor online" },
    { r: resumo({ faltam: 0, online: false }), msg: "O servidor parece desligado agora. Se não entrar, tente mais tarde.", pilula: "off", servidor: "Servidor offline" },
  ];
  for (const caso of casos) {
    const aberta = await ate("pronto", { resposta: caso.r });
    const e = await ler(aberta.pagina);
    assert.equal(e.fase, "Tudo pronto para jogar");
    assert.equal(e.detalhe, "versão 2.4.0");
    assert.equal(e.modo, "parado");
    assert.equal(e.largura, "100%");
    assert.equal(e.botao, "Jogar");
    assert.equal(e.ativo, true);
    assert.equal(e.foco, "b-acao", "the main button takes the focus");
    assert.equal(e.msg, caso.msg);
    assert.equal(e.pilula, caso.pilula);
    assert.equal(e.servidor, caso.servidor);
    await fechar(aberta);
  }
});

test("Offer: first installation or update, with counts and size", async () => {
  const casos = [
    { inicio: { ...INICIO, instalado: false }, r: resumo({ instalado: false, faltam: 3, total: 10, bytes: 1250000 }),
      fase: "O jogo ainda não está instalado", detalhe: "3 arquivos · 1,3 MB", botao: "Instalar" },
    // every file missing counts as a first installation even when installed
    { r: resumo({ instalado: true, faltam: 10, total: 10, bytes: 10 ** 9 }),
      fase: "O jogo ainda não está instalado", detalhe: "10 arquivos · 1,00 GB", botao: "Instalar" },
    { r: resumo({ instalado: true, faltam: 1, total: 10, bytes: 1499, online: false }),
      fase: "Tem atualização do jogo", detalhe: "1 arquivo · 1 KB", botao: "Atualizar" },
    { r: resumo({ instalado: true, faltam: 1234, total: 5000, bytes: 999950000 }),
      fase: "Tem atualização do jogo", detalhe: "1.234 arquivos · 1000,0 MB", botao: "Atualizar" },
  ];
  for (const caso of casos) {
    const aberta = await ate("oferta", { inicio: caso.inicio || INICIO, resposta: caso.r });
    const e = await ler(aberta.pagina);
    assert.equal(e.fase, caso.fase);
    assert.equal(e.detalhe, caso.detalhe);
    assert.equal(e.modo, "parado");
    assert.equal(e.largura, "0%");
    assert.equal(e.botao, caso.botao);
    assert.equal(e.ativo, true);
    assert.equal(e.msg, null, "no offline warning while files are missing");
    await fechar(aberta);
  }
});

test("Check failed: the extra action follows instalado, Tentar de novo checks again", async () => {
  for (const instalado of [true, false]) {
    const aberta = await abrir();
    const { pagina, host } = aberta;
    await host.atender("inicio", { ...INICIO, instalado });
    await host.recusar("verificar", "não deu para falar com o site (http://127.0.0.1:8470/baixar/cliente/manifesto.bin): Connection refused");
    let e = await ler(pagina);
    assert.equal(e.fase, "Não deu para falar com o site");
    assert.equal(e.detalhe, "");
    assert.equal(e.modo, "erro");
    assert.equal(e.msg, "Não deu para falar com o site (http://127.0.0.1:8470/baixar/cliente/manifesto.bin): Connection refused");
    assert.equal(e.extra, instalado ? "Jogar a versão instalada" : "Trocar o endereço");
    assert.equal(e.botao, "Tentar de novo");
    assert.equal(e.longo, true);
    assert.equal(e.servidor, "Sem contato com o site");
    assert.deepEqual(e.novidades, ["vazio:As novidades aparecem quando o site responder."]);

    await pagina.click("#b-extra");
    if (instalado) {
      await host.chamada("jogar");
      e = await ler(pagina);
      assert.equal(e.botao, "Abrindo…");
      assert.equal(e.ativo, false);
    } else {
      e = await ler(pagina);
      assert.equal(e.config, true, "Trocar o endereço opens the settings");
      await pagina.click("#b-voltar");
    }
    if (!instalado) {
      await pagina.click("#b-acao");
      assert.deepEqual((await host.chamada("verificar")).argumentos, { forcar: false });
      assert.equal((await ler(pagina)).msg, null);
    }
    await fechar(aberta);
  }
});

test("Downloading, its failure, and the check that Tentar de novo starts", async () => {
  const aberta = await ate("oferta", { resposta: resumo({ faltam: 4, bytes: 4000000 }) });
  const { pagina, host } = aberta;
  await pagina.click("#b-acao");
  const download = await host.chamada("atualizar");
  assert.equal(download.argumentos, null);
  let e = await ler(pagina);
  assert.equal(e.fase, "Começando o download…");
  assert.equal(e.detalhe, "");
  assert.equal(e.modo, "");
  assert.equal(e.largura, "0%");
  assert.equal(e.botao, "Baixando");
  assert.equal(e.ativo, false);

  await host.emitir({ fase: "baixando", feitos: 1, total: 4, bytes: 1000000, bytes_total: 4000000 });
  e = await ler(pagina);
  assert.equal(e.fase, "Baixando 1 de 4 arquivos");
  assert.equal(e.largura, "25%");
  await host.falhar(download.id, "o site respondeu 404 em http://127.0.0.1:8470/baixar/cliente/objetos/ab/ab12");
  e = await ler(pagina);
  assert.equal(e.fase, "O download parou no meio");
  assert.equal(e.detalhe, "");
  assert.equal(e.modo, "erro");
  assert.equal(e.largura, "25%", "the bar keeps its fill");
  assert.equal(e.msg, "O site respondeu 404 em http://127.0.0.1:8470/baixar/cliente/objetos/ab/ab12 O que já chegou fica guardado.");
  assert.equal(e.extra, null);
  assert.equal(e.botao, "Tentar de novo");

  await pagina.click("#b-acao");
  await host.chamada("verificar");
  assert.deepEqual(await host.abertas(), [], "a check, not a new download");
  await fechar(aberta);
});

test("A successful download is followed at once by a check", async () => {
  const aberta = await ate("oferta", { resposta: resumo({ faltam: 2, bytes: 5000 }) });
  const { pagina, host } = aberta;
  await pagina.click("#b-acao");
  await host.atender("atualizar", null);
  assert.deepEqual((await host.chamada("verificar")).argumentos, { forcar: false });
  const e = await ler(pagina);
  assert.equal(e.fase, "Procurando atualizações…");
  assert.equal(e.botao, "Aguarde");
  await fechar(aberta);
});

test("Starting the game: Abrindo…, and a failure gives Jogar back", async () => {
  const aberta = await ate("pronto");
  const { pagina, host } = aberta;
  await pagina.click("#b-acao");
  const jogo = await host.chamada("jogar");
  let e = await ler(pagina);
  assert.equal(e.botao, "Abrindo…");
  assert.equal(e.ativo, false);
  assert.equal(e.fase, "Tudo pronto para jogar", "phase line unchanged");
  await host.falhar(jogo.id, "não deu para abrir o jogo: arquivo não encontrado");
  e = await ler(pagina);
  assert.equal(e.msg, "Não deu para abrir o jogo: arquivo não encontrado");
  assert.equal(e.extra, null);
  assert.equal(e.botao, "Jogar");
  assert.equal(e.ativo, true);
  assert.equal(e.modo, "parado");
  await pagina.click("#b-acao");
  await host.chamada("jogar");
  await fechar(aberta);
});

test("Launcher update and its failure leave the main button alone", async () => {
  const aberta = await ate("pronto", { resposta: resumo({ launcher_novo: "1.2.0" }) });
  const { pagina, host } = aberta;
  let e = await ler(pagina);
  assert.equal(e.aviso, "1.2.0");
  await pagina.click("#b-launcher");
  const upd = await host.chamada("atualizar_launcher");
  e = await ler(pagina);
  assert.equal(e.fase, "Baixando o launcher novo…");
  assert.equal(e.modo, "indef");
  assert.equal(e.launcherAtivo, false);
  assert.equal(e.botao, "Jogar");
  assert.equal(e.ativo, true);

  // The gear and the launcher button do nothing while it runs.
  await pagina.click("#b-config");
  await pagina.evaluate(() => document.getElementById("b-launcher").click());
  assert.equal((await ler(pagina)).config, false);
  assert.deepEqual(await host.abertas(), []);

  await host.falhar(upd.id, "o site respondeu 500 em http://127.0.0.1:8470/baixar/Pellomar-Setup.exe");
  e = await ler(pagina);
  assert.equal(e.fase, "Não deu para atualizar o launcher");
  assert.equal(e.detalhe, "");
  assert.equal(e.modo, "erro");
  assert.equal(e.largura, "0%");
  assert.equal(e.msg, "O site respondeu 500 em http://127.0.0.1:8470/baixar/Pellomar-Setup.exe");
  assert.equal(e.launcherAtivo, true);
  assert.equal(e.botao, "Jogar");
  assert.equal(e.ativo, true);
  assert.equal(e.aviso, "1.2.0", "the notice stays");
  await fechar(aberta);
});

test("The notice follows each successful check and survives a failed one", async () => {
  const aberta = await ate("pronto", { resposta: resumo({ launcher_novo: "1.1.0" }) });
  const { pagina, host } = aberta;
  const conferir = async () => { await pagina.click("#b-config"); await pagina.click("#b-conferir"); };
  await conferir();
  await host.recusar("verificar", "falhou");
  assert.equal((await ler(pagina)).aviso, "1.1.0");
  await pagina.click("#b-acao");
  await host.atender("verificar", resumo({ launcher_novo: "" }));
  assert.equal((await ler(pagina)).aviso, null, "an empty version text shows no notice");
  await fechar(aberta);
});

test("A failed inicio leaves the label empty and still checks", async () => {
  const aberta = await abrir();
  const { pagina, host } = aberta;
  await host.recusar("inicio", { message: "" });
  await host.recusar("verificar", { message: "o manifesto não passou na assinatura" });
  const e = await ler(pagina);
  assert.equal(e.versao, "");
  assert.equal(e.msg, "O manifesto não passou na assinatura", "a failure's message is used when not empty");
  assert.equal(e.extra, "Trocar o endereço", "instalado stays false");
  await fechar(aberta);
});
