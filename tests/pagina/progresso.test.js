// The text formats, the download speed and the filtering of progress events.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { preparar, encerrar, fechar, ate, ler, resumo } = require("./apoio");

before(preparar);
after(encerrar);

// With the page's clock frozen the speed stays 0, so the detail shows sizes only.
async function baixando(opcoes = {}) {
  const aberta = await ate("oferta", { resposta: resumo({ faltam: 2, bytes: 1 }), relogio: true, ...opcoes });
  await aberta.pagina.click("#b-acao");
  await aberta.host.chamada("atualizar");
  return aberta;
}

test("sizes, counts and times read as the page formats them", async () => {
  const aberta = await baixando();
  const { pagina, host } = aberta;
  const tamanhos = [
    [0, "1 KB"], [300, "1 KB"], [1499, "1 KB"], [1500, "2 KB"], [999499, "999 KB"], [999500, "1000 KB"],
    [999999, "1000 KB"], [1e6, "1,0 MB"], [1250000, "1,3 MB"], [1249999, "1,2 MB"], [999950000, "1000,0 MB"],
    [999999999, "1000,0 MB"], [1e9, "1,00 GB"], [1125000000, "1,13 GB"], [123456789012, "123,46 GB"],
  ];
  for (const [bytes, texto] of tamanhos) {
    await host.emitir({ fase: "baixando", feitos: 0, total: 1, bytes, bytes_total: bytes });
    assert.equal((await ler(pagina)).detalhe, `${texto} de ${texto}`, `${bytes} bytes`);
  }
  const contagens = [[0, "0"], [999, "999"], [1234, "1.234"], [1000000, "1.000.000"], [98765432, "98.765.432"]];
  for (const [valor, texto] of contagens) {
    await host.emitir({ fase: "baixando", feitos: valor, total: valor, bytes: 0, bytes_total: 0 });
    assert.equal((await ler(pagina)).fase, `Baixando ${texto} de ${texto} arquivos`);
  }

  // Steady 1 MB/s: one event a second; each case's total sets the time left.
  const tempos = [
    [0.2, " · falta 1 s"], [59.2, " · falta 60 s"], [60, " · falta 1 min"], [89.9, " · falta 1 min"],
    [90, " · falta 2 min"], [3570, " · falta 1 h 0 min"], [7199, " · falta 2 h 0 min"], [0, ""],
  ];
  await pagina.clock.runFor(1000);
  let segundo = 1;
  for (const [restante, texto] of tempos) {
    await pagina.clock.runFor(1000);
    segundo += 1;
    const bytes = segundo * 1e6;
    await host.emitir({ fase: "baixando", feitos: 1, total: 2, bytes, bytes_total: bytes + restante * 1e6 });
    const { detalhe } = await ler(pagina);
    assert.equal(detalhe.slice(detalhe.indexOf(" · ")), " · 1,0 MB/s" + texto, `${restante} s left`);
  }
  await fechar(aberta);
});

test("the speed waits 0.8 s, then spans the last 6 s", async () => {
  const aberta = await baixando();
  const { pagina, host } = aberta;
  const evento = (bytes) => host.emitir({ fase: "baixando", feitos: 3, total: 9, bytes, bytes_total: 1250000000 });
  await evento(3345678);
  await pagina.clock.runFor(800);
  await evento(6945678);
  assert.equal((await ler(pagina)).detalhe, "6,9 MB de 1,25 GB", "no speed within the first 0.8 s");
  await pagina.clock.runFor(1200);
  await evento(12345678);
  assert.equal((await ler(pagina)).detalhe, "12,3 MB de 1,25 GB · 4,5 MB/s · falta 5 min");

  // Much later, samples older than 6 s are gone but the two newest stay.
  await pagina.clock.runFor(10000);
  await evento(22345678);
  assert.equal((await ler(pagina)).detalhe, "22,3 MB de 1,25 GB · 1,0 MB/s · falta 20 min", "kept: the two newest");
  await pagina.clock.runFor(1000);
  await evento(24345678);
  assert.match((await ler(pagina)).detalhe, / · 2,0 MB\/s · /, "the 10 s old sample is dropped");
  await fechar(aberta);
});

test("the bar fills by bytes, by files without a byte total, and stays empty with nothing", async () => {
  const aberta = await baixando();
  const { pagina, host } = aberta;
  const casos = [
    [{ feitos: 1, total: 4, bytes: 750, bytes_total: 1000 }, "75%"],
    [{ feitos: 1, total: 4, bytes: 0, bytes_total: 0 }, "25%"],
    [{ feitos: 0, total: 0, bytes: 0, bytes_total: 0 }, "0%"],
  ];
  for (const [p, largura] of casos) {
    await host.emitir({ fase: "baixando", ...p });
    assert.equal((await ler(pagina)).largura, largura);
  }
  await fechar(aberta);
});

test("late and foreign progress events are ignored", async () => {
  const aberta = await ate("verificando");
  const { pagina, host } = aberta;
  const check = await host.chamada("verificar");
  await host.emitir({ fase: "baixando", feitos: 1, total: 2, bytes: 5, bytes_total: 10 });
  assert.equal((await ler(pagina)).modo, "indef", "a download event during a check");
  await host.responder(check.id, resumo({ faltam: 2, bytes: 3000 }));
  const pronto = await ler(pagina);
  await host.emitir({ fase: "verificando", feitos: 9, total: 10, bytes: 0, bytes_total: 0 });
  assert.deepEqual(await ler(pagina), pronto, "an event after the check's answer");

  await pagina.click("#b-acao");
  const download = await host.chamada("atualizar");
  await host.emitir({ fase: "verificando", feitos: 9, total: 10, bytes: 0, bytes_total: 0 });
  assert.equal((await ler(pagina)).fase, "Começando o download…", "a check event during a download");
  await host.falhar(download.id, "falhou");
  const falhou = await ler(pagina);
  await host.emitir({ fase: "baixando", feitos: 2, total: 2, bytes: 3000, bytes_total: 3000 });
  assert.deepEqual(await ler(pagina), falhou, "an event after the download's answer");
  await fechar(aberta);
});

test("no event is shown during the launcher update", async () => {
  const aberta = await ate("pronto", { resposta: resumo({ launcher_novo: "1.1.0" }) });
  const { pagina, host } = aberta;
  await pagina.click("#b-launcher");
  await host.chamada("atualizar_launcher");
  const antes = await ler(pagina);
  for (const fase of ["verificando", "baixando"]) {
    await host.emitir({ fase, feitos: 1, total: 2, bytes: 5, bytes_total: 10 });
  }
  assert.deepEqual(await ler(pagina), antes);
  await fechar(aberta);
});
