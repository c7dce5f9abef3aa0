// Shared harness of the page tests: a static server for ui/ that sends the
// window's content-security policy, Debian's chromium through playwright-core,
// and a fake host object whose command answers and progress events each test
// scripts by hand.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { chromium } = require("playwright-core");

const RAIZ = path.resolve(__dirname, "..", "..");
const UI = path.join(RAIZ, "ui");
const TELAS = process.env.PELLOMAR_TELAS || path.join(RAIZ, "build", "telas-pagina");

// The policy the host sends with the page: the configured text with the
// digest of app.js added to script-src.
const POLITICA_BASE = "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; " +
  "font-src 'self'; script-src 'self'; connect-src ipc: http://ipc.localhost";
const HASH_APP = "'sha256-" + crypto.createHash("sha256")
  .update(fs.readFileSync(path.join(UI, "app.js"))).digest("base64") + "'";
const POLITICA = POLITICA_BASE.replace("script-src 'self'", "script-src 'self' " + HASH_APP);

const TIPOS = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
};

function servir() {
  const servidor = http.createServer((pedido, resposta) => {
    const caminho = decodeURIComponent(new URL(pedido.url, "http://x").pathname);
    // The browser's own guess, not a request of the page (the host has no icon file either).
    if (caminho === "/favicon.ico") {
      resposta.writeHead(204).end();
      return;
    }
    const arquivo = path.join(UI, path.normalize(caminho));
    const tipo = TIPOS[path.extname(arquivo)];
    if (!arquivo.startsWith(UI + path.sep) || !tipo || !fs.existsSync(arquivo)) {
      resposta.writeHead(404).end();
      return;
    }
    const cabecalhos = { "Content-Type": tipo, "Cache-Control": "no-store" };
    if (tipo.startsWith("text/html")) cabecalhos["Content-Security-Policy"] = POLITICA;
    resposta.writeHead(200, cabecalhos).end(fs.readFileSync(arquivo));
  });
  return new Promise((pronto) => {
    servidor.listen(0, "127.0.0.1", () => pronto({
      endereco: `http://127.0.0.1:${servidor.address().port}/index.html`,
      fechar: () => new Promise((f) => servidor.close(f)),
    }));
  });
}

function acharChromium() {
  for (const nome of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${nome}`], { encoding: "utf8" }).trim();
    } catch (_) { /* try the next name */ }
  }
  throw new Error("chromium not found on PATH (Debian package chromium)");
}

// Runs in the page before app.js: the host's global object, backed by a
// queue of calls that the test answers.
function hostFalso() {
  const teste = { chamadas: [], ouvintes: [], janela: [], violacoes: [] };
  const pendentes = new Map();
  let seq = 0;
  window.__teste = teste;
  window.__PELLOMAR__ = {
    invocar(comando, argumentos) {
      return new Promise((resolve, reject) => {
        const id = ++seq;
        pendentes.set(id, { resolve, reject });
        teste.chamadas.push({
          id, comando, tomada: false,
          argumentos: argumentos === undefined ? null : JSON.parse(JSON.stringify(argumentos)),
        });
      });
    },
    ouvir(evento, manipulador) {
      teste.ouvintes.push({ evento, manipulador });
      return Promise.resolve(teste.ouvintes.length);
    },
    janela: {
      minimizar() { teste.janela.push("minimizar"); return Promise.reject("ignored"); },
      fechar() { teste.janela.push("fechar"); return Promise.resolve(); },
    },
  };
  teste.responder = (id, valor) => { pendentes.get(id).resolve(valor); pendentes.delete(id); };
  teste.falhar = (id, erro) => { pendentes.get(id).reject(erro); pendentes.delete(id); };
  teste.emitir = (payload) => {
    for (const o of teste.ouvintes) if (o.evento === "progresso") o.manipulador({ event: "progresso", id: 7, payload });
  };
  document.addEventListener("securitypolicyviolation", (e) => {
    teste.violacoes.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

class Host {
  constructor(pagina) { this.pagina = pagina; }

  // Waits for the next call of `comando` that no test step took yet.
  async chamada(comando) {
    // Polled from here: the page's own timers may be frozen by the test clock.
    for (let volta = 0; volta < 500; volta++) {
      const x = await this.pagina.evaluate((c) => {
        const y = window.__teste.chamadas.find((z) => z.comando === c && !z.tomada);
        if (!y) return null;
        y.tomada = true;
        return { id: y.id, argumentos: y.argumentos };
      }, comando);
      if (x) return x;
      await new Promise((f) => setTimeout(f, 10));
    }
    throw new Error(`the page never called ${comando}`);
  }

  async responder(id, valor = null) {
    await this.pagina.evaluate(async ([i, v]) => { window.__teste.responder(i, v); await Promise.resolve(); }, [id, valor]);
  }

  async falhar(id, erro) {
    await this.pagina.evaluate(async ([i, e]) => { window.__teste.falhar(i, e); await Promise.resolve(); }, [id, erro]);
  }

  async atender(comando, valor = null) {
    const c = await this.chamada(comando);
    await this.responder(c.id, valor);
    return c.argumentos;
  }

  async recusar(comando, erro) {
    const c = await this.chamada(comando);
    await this.falhar(c.id, erro);
    return c.argumentos;
  }

  async emitir(payload) {
    await this.pagina.evaluate(async (p) => { window.__teste.emitir(p); await Promise.resolve(); }, payload);
  }

  // Names of calls not yet taken by a test step.
  abertas() {
    return this.pagina.evaluate(() => window.__teste.chamadas.filter((x) => !x.tomada).map((x) => x.comando));
  }

  janela() { return this.pagina.evaluate(() => window.__teste.janela.slice()); }
}

// What the live parts of the page show.
function ler(pagina) {
  return pagina.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const acao = $("b-acao");
    return {
      fase: $("fase").textContent,
      detalhe: $("detalhe").textContent,
      modo: $("trilho").className.replace(/^trilho\s*/, ""),
      largura: $("enche").style.width,
      valor: $("trilho").getAttribute("aria-valuenow"),
      msg: $("msg").hidden ? null : $("msg-texto").textContent,
      dica: $("msg").hidden ? null : $("msg").title,
      extra: $("b-extra").hidden ? null : $("b-extra").textContent,
      botao: acao.textContent,
      ativo: !acao.disabled,
      longo: acao.classList.contains("longo"),
      servidor: $("servidor-texto").textContent,
      pilula: ["on", "off"].filter((c) => $("servidor").classList.contains(c)).join(""),
      novidades: [...$("novidades").children].map((e) => e.className + ":" + e.textContent),
      aviso: $("aviso-launcher").hidden ? null : $("nova-versao").textContent,
      launcherAtivo: !$("b-launcher").disabled,
      versao: $("versao-launcher").textContent,
      config: !$("config").hidden,
      foco: document.activeElement && document.activeElement.id,
    };
  });
}

const INICIO = { site: "http://127.0.0.1:8470", padrao: "http://127.0.0.1:8470", versao: "1.0.1", instalado: true };

function resumo(campos = {}) {
  return {
    versao: "2.4.0", novidades: [], total: 10, faltam: 0, bytes: 0,
    instalado: true, launcher_novo: null, online: true, ...campos,
  };
}

let navegador = null;
let servidor = null;
const abertas = [];

async function preparar() {
  servidor = await servir();
  navegador = await chromium.launch({ executablePath: acharChromium(), args: ["--no-sandbox"] });
}

async function encerrar() {
  if (navegador) await navegador.close();
  if (servidor) await servidor.fechar();
}

// Opens the page in a fresh 960x600 context. The page then waits for the
// test to answer `inicio`.
async function abrir({ movimentoReduzido = false, relogio = false } = {}) {
  const contexto = await navegador.newContext({
    viewport: { width: 960, height: 600 },
    deviceScaleFactor: 1,
    reducedMotion: movimentoReduzido ? "reduce" : "no-preference",
  });
  const pagina = await contexto.newPage();
  const problemas = [];
  pagina.on("pageerror", (e) => problemas.push("page error: " + e.message));
  pagina.on("console", (m) => { if (m.type() === "error") problemas.push("console: " + m.text()); });
  if (relogio) await pagina.clock.install({ time: 0 });
  await pagina.addInitScript(hostFalso);
  await pagina.goto(servidor.endereco);
  await pagina.evaluate(() => document.fonts.ready);
  // From here the page's time moves only when the test says so.
  if (relogio) await pagina.clock.pauseAt(100000);
  const host = new Host(pagina);
  const aberta = { pagina, host, contexto, problemas };
  abertas.push(aberta);
  return aberta;
}

// Closes the test's page and fails on policy violations or script errors.
async function fechar({ pagina, contexto, problemas }) {
  const violacoes = await pagina.evaluate(() => window.__teste.violacoes);
  await contexto.close();
  assert.deepEqual(violacoes, [], "content-security policy violations");
  assert.deepEqual(problemas, [], "errors in the page");
}

// The page answered `inicio` and a first check, reaching `estado`.
async function ate(estado, { inicio = INICIO, resposta = resumo(), ...opcoes } = {}) {
  const aberta = await abrir(opcoes);
  const { host } = aberta;
  await host.atender("inicio", inicio);
  if (estado === "verificando") return aberta;
  await host.atender("verificar", resposta);
  return aberta;
}

async function tela(pagina, nome) {
  fs.mkdirSync(TELAS, { recursive: true });
  const arquivo = path.join(TELAS, nome + ".png");
  await pagina.screenshot({ path: arquivo, animations: "disabled" });
  return arquivo;
}

module.exports = {
  preparar, encerrar, abrir, fechar, ate, ler, resumo, tela, INICIO, RAIZ, POLITICA, HASH_APP,
};
