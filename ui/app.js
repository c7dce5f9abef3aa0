// The launcher's page: drives the backend's commands and keeps the page in
// step with their answers and the progress events. Every text that comes from
// the backend or the site is set as plain text, never as markup.
"use strict";

(() => {
  const host = window.__PELLOMAR__;
  const $ = (id) => document.getElementById(id);

  const el = {
    versao: $("versao-launcher"),
    servidor: $("servidor"),
    servidorTexto: $("servidor-texto"),
    novidades: $("novidades"),
    aviso: $("aviso-launcher"),
    novaVersao: $("nova-versao"),
    bLauncher: $("b-launcher"),
    fase: $("fase"),
    detalhe: $("detalhe"),
    trilho: $("trilho"),
    enche: $("enche"),
    msg: $("msg"),
    msgTexto: $("msg-texto"),
    bExtra: $("b-extra"),
    bAcao: $("b-acao"),
    config: $("config"),
    fSite: $("f-site"),
    cSite: $("c-site"),
    cPadrao: $("c-padrao"),
    cErro: $("c-erro"),
  };

  const pagina = {
    cfg: null,
    instalado: false,
    ocupado: false,
    operacao: null,
    amostras: [],
  };
  let preenchido = 0;
  let acaoBotao = null;
  let acaoExtra = null;

  const invocar = (comando, argumentos) => host.invocar(comando, argumentos);

  // ---- Text formats ------------------------------------------------------

  // toFixed rounds the exact value of the double, halves up, which is the
  // rounding the sizes need (1 250 000 bytes read 1,3 MB).
  function n(valor) {
    return String(valor).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  }

  function tam(bytes) {
    if (bytes >= 1e9) return (bytes / 1e9).toFixed(2).replace(".", ",") + " GB";
    if (bytes >= 1e6) return (bytes / 1e6).toFixed(1).replace(".", ",") + " MB";
    return Math.max(1, Math.round(bytes / 1000)) + " KB";
  }

  function tempo(s) {
    if (!Number.isFinite(s) || s <= 0) return "";
    if (s < 60) return Math.ceil(s) + " s";
    const m = Math.round(s / 60);
    if (m < 60) return m + " min";
    return Math.floor(m / 60) + " h " + (m % 60) + " min";
  }

  function erroTexto(falha) {
    const texto = falha && typeof falha.message === "string" && falha.message !== ""
      ? falha.message
      : String(falha);
    const [primeiro = "", ...resto] = texto;
    return primeiro.toUpperCase() + resto.join("");
  }

  // ---- Display operations ------------------------------------------------

  function texto(fase, detalhe = "") {
    el.fase.textContent = fase;
    el.detalhe.textContent = detalhe;
  }

  function barra(percentual, modo = null) {
    const p = Math.min(100, Math.max(0, Number(percentual) || 0));
    preenchido = p;
    el.trilho.className = modo ? "trilho " + modo : "trilho";
    el.enche.style.width = p + "%";
    if (modo === "indef") el.trilho.removeAttribute("aria-valuenow");
    else el.trilho.setAttribute("aria-valuenow", String(Math.round(p)));
  }

  function mensagem(textoDaMensagem, extra = null) {
    el.msg.hidden = !textoDaMensagem;
    el.msgTexto.textContent = textoDaMensagem || "";
    if (textoDaMensagem) el.msg.title = textoDaMensagem;
    else el.msg.removeAttribute("title");
    acaoExtra = extra ? extra.acao : null;
    el.bExtra.textContent = extra ? extra.rotulo : "";
    el.bExtra.hidden = !extra;
  }

  function botao(rotulo, acao) {
    el.bAcao.textContent = rotulo;
    el.bAcao.classList.toggle("longo", [...rotulo].length > 9);
    acaoBotao = acao || null;
    el.bAcao.disabled = !acao;
    if (acao) el.bAcao.focus({ preventScroll: true });
  }

  function servidor(online) {
    el.servidor.classList.toggle("on", online === true);
    el.servidor.classList.toggle("off", online === false);
    el.servidorTexto.textContent = online === true ? "Servidor online"
      : online === false ? "Servidor offline" : "Sem contato com o site";
  }

  function vazio(textoDoVazio) {
    const p = document.createElement("p");
    p.className = "vazio";
    p.textContent = textoDoVazio;
    return p;
  }

  function novidades(lista) {
    // New content keeps the box's old scroll offset; the newest item comes first.
    el.novidades.scrollTop = 0;
    if (!Array.isArray(lista) || lista.length === 0) {
      el.novidades.replaceChildren(vazio("Nenhuma novidade por enquanto."));
      return;
    }
    el.novidades.replaceChildren(...lista.map((item) => {
      const artigo = document.createElement("article");
      artigo.className = "nov";
      const data = document.createElement("time");
      data.textContent = String(item.data ?? "");
      const titulo = document.createElement("h3");
      titulo.textContent = String(item.titulo ?? "");
      const corpo = document.createElement("p");
      corpo.textContent = String(item.texto ?? "");
      artigo.append(data, titulo, corpo);
      return artigo;
    }));
  }

  function novidadesVazias() {
    if (!el.novidades.querySelector(".nov")) {
      el.novidades.replaceChildren(vazio("As novidades aparecem quando o site responder."));
    }
  }

  // ---- Long operations ---------------------------------------------------

  async function verificar(forcar = false) {
    pagina.ocupado = true;
    pagina.operacao = "verificando";
    texto(forcar ? "Conferindo todos os arquivos…" : "Procurando atualizações…");
    barra(0, "indef");
    mensagem("");
    botao("Aguarde", null);
    try {
      const r = await invocar("verificar", { forcar });
      pagina.operacao = null;
      mostrarResumo(r);
    } catch (falha) {
      pagina.operacao = null;
      servidor(null);
      texto("Não deu para falar com o site");
      barra(0, "erro");
      mensagem(erroTexto(falha), pagina.instalado
        ? { rotulo: "Jogar a versão instalada", acao: jogar }
        : { rotulo: "Trocar o endereço", acao: abrirConfig });
      botao("Tentar de novo", () => verificar(false));
      novidadesVazias();
    } finally {
      pagina.ocupado = false;
    }
  }

  function mostrarResumo(r) {
    pagina.instalado = r.instalado === true;
    novidades(r.novidades);
    servidor(r.online);
    const novo = typeof r.launcher_novo === "string" ? r.launcher_novo : "";
    el.novaVersao.textContent = novo;
    el.aviso.hidden = novo === "";
    if (r.faltam === 0) {
      texto("Tudo pronto para jogar", "versão " + r.versao);
      barra(100, "parado");
      botao("Jogar", jogar);
      if (r.online === false) mensagem("O servidor parece desligado agora. Se não entrar, tente mais tarde.");
      return;
    }
    const primeira = !pagina.instalado || r.faltam === r.total;
    texto(primeira ? "O jogo ainda não está instalado" : "Tem atualização do jogo",
      n(r.faltam) + " " + (r.faltam === 1 ? "arquivo" : "arquivos") + " · " + tam(r.bytes));
    barra(0, "parado");
    botao(primeira ? "Instalar" : "Atualizar", baixar);
  }

  async function baixar() {
    pagina.ocupado = true;
    pagina.operacao = "baixando";
    pagina.amostras = [];
    mensagem("");
    botao("Baixando", null);
    texto("Começando o download…");
    barra(0);
    let baixou = false;
    try {
      await invocar("atualizar");
      pagina.operacao = null;
      baixou = true;
    } catch (falha) {
      pagina.operacao = null;
      texto("O download parou no meio");
      barra(preenchido, "erro");
      mensagem(erroTexto(falha) + " O que já chegou fica guardado.");
      // A new check tells what is still missing; a blind new download would not.
      botao("Tentar de novo", () => verificar(false));
    } finally {
      pagina.ocupado = false;
    }
    if (baixou) verificar(false);
  }

  async function jogar() {
    botao("Abrindo…", null);
    try {
      await invocar("jogar");
    } catch (falha) {
      mensagem(erroTexto(falha));
      botao("Jogar", jogar);
    }
  }

  async function atualizarLauncher() {
    if (pagina.ocupado) return;
    pagina.ocupado = true;
    el.bLauncher.disabled = true;
    texto("Baixando o launcher novo…");
    barra(0, "indef");
    mensagem("");
    try {
      await invocar("atualizar_launcher");
    } catch (falha) {
      barra(0, "erro");
      texto("Não deu para atualizar o launcher");
      mensagem(erroTexto(falha));
      el.bLauncher.disabled = false;
    } finally {
      pagina.ocupado = false;
    }
  }

  // ---- Progress ----------------------------------------------------------

  function velocidade(bytes) {
    const agora = performance.now();
    const amostras = pagina.amostras;
    amostras.push([agora, bytes]);
    while (amostras.length > 2 && agora - amostras[0][0] > 6000) amostras.shift();
    const [t0, b0] = amostras[0];
    return agora - t0 > 800 ? (bytes - b0) * 1000 / (agora - t0) : 0;
  }

  function aoProgresso(evento) {
    const p = evento && evento.payload;
    if (!p || p.fase !== pagina.operacao) return;
    if (p.fase === "verificando") {
      el.detalhe.textContent = n(p.feitos) + " de " + n(p.total) + " arquivos";
      barra(p.feitos / Math.max(1, p.total) * 100);
      return;
    }
    const v = velocidade(p.bytes);
    let detalhe = tam(p.bytes) + " de " + tam(p.bytes_total);
    if (v > 0) detalhe += " · " + tam(v) + "/s";
    const falta = v > 0 ? tempo((p.bytes_total - p.bytes) / v) : "";
    if (falta) detalhe += " · falta " + falta;
    texto("Baixando " + n(p.feitos) + " de " + n(p.total) + " arquivos", detalhe);
    barra(p.bytes_total !== 0 ? p.bytes / p.bytes_total * 100 : p.feitos / Math.max(1, p.total) * 100);
  }

  // ---- Settings overlay --------------------------------------------------

  function abrirConfig() {
    if (pagina.ocupado) return;
    el.cSite.value = pagina.cfg ? pagina.cfg.site : "";
    el.cPadrao.textContent = pagina.cfg ? pagina.cfg.padrao : "";
    el.cErro.hidden = true;
    el.config.hidden = false;
    el.cSite.focus();
  }

  function fecharConfig() {
    el.config.hidden = true;
  }

  async function salvarSite(evento) {
    evento.preventDefault();
    try {
      const site = await invocar("salvar_site", { site: el.cSite.value });
      if (pagina.cfg) pagina.cfg.site = site;
      fecharConfig();
      verificar(false);
    } catch (falha) {
      el.cErro.textContent = erroTexto(falha);
      el.cErro.hidden = false;
    }
  }

  // ---- Window operations, shortcuts, keys --------------------------------

  // The outcome of the window operations is not looked at.
  function semResposta(operacao) {
    try {
      Promise.resolve(operacao()).catch(() => {});
    } catch (_) { /* nothing to show */ }
  }

  function ligar() {
    $("b-config").addEventListener("click", abrirConfig);
    $("b-min").addEventListener("click", () => semResposta(() => host.janela.minimizar()));
    $("b-fechar").addEventListener("click", () => semResposta(() => host.janela.fechar()));
    el.bAcao.addEventListener("click", () => { if (acaoBotao) acaoBotao(); });
    el.bExtra.addEventListener("click", () => { if (acaoExtra) acaoExtra(); });
    el.bLauncher.addEventListener("click", atualizarLauncher);
    el.fSite.addEventListener("submit", salvarSite);
    $("b-voltar").addEventListener("click", fecharConfig);
    $("b-conferir").addEventListener("click", () => { fecharConfig(); verificar(true); });
    for (const alvo of document.querySelectorAll("[data-abrir]")) {
      alvo.addEventListener("click", async () => {
        try {
          await invocar("abrir", { alvo: alvo.dataset.abrir });
        } catch (falha) {
          mensagem(erroTexto(falha));
        }
      });
    }
    document.addEventListener("keydown", (e) => {
      if (e.key === "Escape" && !el.config.hidden) fecharConfig();
    });
    // Only the address field keeps the web view's own menu.
    document.addEventListener("contextmenu", (e) => {
      if (!(e.target instanceof Element && e.target.closest("input"))) e.preventDefault();
    });
  }

  // ---- Embers ------------------------------------------------------------

  function brasas() {
    if (window.matchMedia("(prefers-reduced-motion: reduce)").matches) return;
    const canvas = $("brasas");
    const ctx = canvas.getContext("2d");
    let w = 0;
    let h = 0;

    function medir() {
      const dpr = window.devicePixelRatio || 1;
      w = canvas.clientWidth;
      h = canvas.clientHeight;
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
      ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    }

    function nova(noInicio) {
      return {
        x: w * (0.45 + 0.55 * Math.random()),
        y: noInicio ? h * Math.random() : h + 10,
        r: 0.6 + 1.8 * Math.random(),
        sobe: 0.25 + 0.7 * Math.random(),
        deriva: -0.15 + 0.3 * Math.random(),
        fase: 2 * Math.PI * Math.random(),
        brilho: 0.5 + 0.5 * Math.random(),
      };
    }

    const opaco = (a) => Math.min(1, Math.max(0, a));

    function quadro(t) {
      ctx.clearRect(0, 0, w, h);
      ctx.globalCompositeOperation = "lighter";
      for (let i = 0; i < particulas.length; i++) {
        let b = particulas[i];
        b.y -= b.sobe;
        b.x += b.deriva + 0.25 * Math.sin(t / 900 + b.fase);
        if (b.y < -10) b = particulas[i] = nova(false);
        const luz = b.brilho * (0.55 + 0.45 * Math.sin(t / 240 + b.fase)) * Math.min(1, b.y / (0.6 * h));
        const raio = 4 * b.r;
        const g = ctx.createRadialGradient(b.x, b.y, 0, b.x, b.y, raio);
        g.addColorStop(0, `rgba(255, 190, 120, ${opaco(luz)})`);
        g.addColorStop(0.4, `rgba(255, 107, 44, ${opaco(0.6 * luz)})`);
        g.addColorStop(1, "rgba(255, 107, 44, 0)");
        ctx.fillStyle = g;
        ctx.beginPath();
        ctx.arc(b.x, b.y, raio, 0, 2 * Math.PI);
        ctx.fill();
      }
      window.requestAnimationFrame(quadro);
    }

    medir();
    window.addEventListener("resize", medir);
    const particulas = Array.from({ length: 42 }, () => nova(true));
    window.requestAnimationFrame(quadro);
  }

  // ---- Start -------------------------------------------------------------

  Promise.resolve(host.ouvir("progresso", aoProgresso)).catch(() => {});
  ligar();
  brasas();
  (async () => {
    try {
      const info = await invocar("inicio");
      pagina.cfg = info;
      pagina.instalado = info.instalado === true;
      el.versao.textContent = "launcher " + info.versao;
    } catch (_) {
      pagina.cfg = null;
    }
    verificar(false);
  })();
})();
