#!/usr/bin/python3
"""Turns the suite's raw results (hyperfine exports and the benchmark
programs' JSON lines) into the table of medians, ratios and targets, prints it
and writes it into RESULTS.md between its markers, keeping the rest of the
file (the notes on causes and fixes).

    resumir.py RESULTADOS RESULTS.md
"""
import datetime
import json
import os
import re
import sys

INICIO = "<!-- resultados: início (bench/rodar.sh escreve daqui até o fim do bloco) -->"
FIM = "<!-- resultados: fim -->"
MIB = 1 << 20


def carregar(pasta, nome):
    try:
        with open(os.path.join(pasta, nome + ".json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def medida(pasta, nome):
    """Median wall time and mean CPU seconds (user + system) of a hyperfine export."""
    dados = carregar(pasta, nome)
    if not dados or not dados.get("results"):
        return None
    r = dados["results"][0]
    if any(c != 0 for c in r.get("exit_codes", [])):
        return None
    return {"s": r["median"], "cpu": r["user"] + r["system"], "runs": len(r["times"])}


def rss_kib(pasta, nome):
    try:
        with open(os.path.join(pasta, nome)) as f:
            achado = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    except OSError:
        return None
    return int(achado.group(1)) if achado else None


def seg(m):
    return f"{m['s']:.3f}" if m else "—"


def razao(a, b):
    return a["s"] / b["s"] if a and b else None


def fmt_razao(r):
    return f"{r:.2f}×" if r is not None else "—"


def atende(valor, limite, menor=True):
    if valor is None:
        return "não medido"
    return "sim" if (valor <= limite if menor else valor >= limite) else "**não**"


def main():
    pasta, saida = sys.argv[1], sys.argv[2]
    maq = carregar(pasta, "maquina") or {}
    gb = maq.get("cliente_bytes", 0) / 1e9
    linhas = []
    add = linhas.append
    agora = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    add(f"Gerado por `bench/rodar.sh {maq.get('tamanho', '?')}` em {agora}: mediana de "
        f"{maq.get('rodadas', '?')} rodadas depois de {maq.get('aquecimento', '?')} de aquecimento, "
        "page cache quente, tudo em 127.0.0.1.")
    add("")
    add(f"Máquina: {maq.get('cpu', '?')}, {maq.get('nucleos', '?')} núcleos, Linux {maq.get('kernel', '?')}; "
        f"{maq.get('curl', '')}, {maq.get('openssl', '')}, {maq.get('aria2', '')}, nginx {maq.get('nginx', '')}, "
        f"{maq.get('hyperfine', '')}.")
    add("")
    add(f"Dados: cliente de {maq.get('cliente_arquivos', '?')} arquivos, {gb:.2f} GB "
        f"(manifesto de {maq.get('manifesto_cliente_bytes', 0) / MIB:.2f} MiB); pasta de "
        f"{maq.get('pequenos_arquivos', '?')} arquivos pequenos (manifesto de "
        f"{maq.get('manifesto_pequenos_bytes', 0) / MIB:.2f} MiB).")
    if not maq.get("comandos"):
        add("")
        add("**pellomar-comandos não existia nesta compilação: o lado do launcher não foi medido.**")
    add("")

    # 1. Full check.
    v1, ref, ossl, s256 = (medida(pasta, n) for n in ("1-verificar", "1-referencia", "1-openssl", "1-sha256sum"))
    add("### 1. Verificação completa (`verificar` com `forcar` true) do cliente intacto")
    add("")
    add("| medida | mediana (s) | GB/s | razão à referência |")
    add("|---|---:|---:|---:|")
    for nome, m in (("pellomar-comandos verificar", v1), ("referência: EVP SHA-256, 1 thread, 256 KiB", ref),
                    ("`openssl dgst -sha256` (lotes de 500)", ossl), ("`sha256sum` (lotes de 500)", s256)):
        gbs = f"{gb / m['s']:.2f}" if m and gb else "—"
        add(f"| {nome} | {seg(m)} | {gbs} | {fmt_razao(razao(m, ref))} |")
    r1 = razao(v1, ref)
    add("")
    add(f"Meta: no máximo 1,10× a referência — {fmt_razao(r1)}: {atende(r1, 1.10)}; "
        f"e não acima de `openssl dgst` — {fmt_razao(razao(v1, ossl))}: {atende(razao(v1, ossl), 1.0)}.")
    add("")

    # 2. Unchanged folder.
    v2, fc = medida(pasta, "2-verificar"), medida(pasta, "2-find-curl")
    partes = carregar(pasta, "2-partes")
    add(f"### 2. Verificação de uma pasta sem mudanças ({maq.get('pequenos_arquivos', '?')} arquivos, cache válido)")
    add("")
    add("| medida | mediana (s) | razão |")
    add("|---|---:|---:|")
    add(f"| pellomar-comandos verificar | {seg(v2)} | {fmt_razao(razao(v2, fc))} |")
    add(f"| `find -printf` + curl do manifesto | {seg(fc)} | 1.00× |")
    r2 = razao(v2, fc)
    add("")
    add(f"Meta: no máximo 2× — {fmt_razao(r2)}: {atende(r2, 2.0)}.")
    if partes:
        add("")
        add("Divisão (cada parte medida à parte com o código do produto, `bench_partes`, mediana):")
        add("")
        add("| parte | mediana (ms) |")
        add("|---|---:|")
        for chave, nome in (("transferencia_s", "transferência do manifesto (agente, conexão nova)"),
                            ("assinatura_s", "assinatura Ed25519 (libsodium)"),
                            ("leitura_s", "leitura do manifesto (`interpretar_manifesto`)"),
                            ("estado_ler_s", "leitura do estado.json (`ler_estado`)"),
                            ("estado_gravar_s", "gravação do estado.json (`gravar_estado`)"),
                            ("metadados_s", "stat de cada arquivo (`plataforma::metadados`)")):
            add(f"| {nome} | {partes[chave] * 1000:.1f} |")
        soma = sum(partes[k] for k in ("transferencia_s", "assinatura_s", "leitura_s", "estado_ler_s",
                                       "estado_gravar_s", "metadados_s"))
        add(f"| soma | {soma * 1000:.1f} |")
        if "stat_relativo_s" in partes:
            add("")
            add(f"O mesmo stat sem `std::filesystem::path` (um texto por arquivo): {partes['stat_cru_s'] * 1000:.1f} ms; "
                f"com `fstatat` relativo à pasta do jogo aberta: {partes['stat_relativo_s'] * 1000:.1f} ms.")
    add("")

    # 3. First installation.
    inst, curl, curl_sha, aria = (medida(pasta, n) for n in ("3-instalar", "3-curl", "3-curl-sha", "3-aria2"))
    add("### 3. Primeira instalação (`verificar` e depois `atualizar`) do cliente")
    add("")
    add("| medida | mediana (s) | CPU s por GB | razão ao curl |")
    add("|---|---:|---:|---:|")
    for nome, m in (("pellomar-comandos verificar + atualizar", inst),
                    ("`curl --parallel --parallel-max 8`, sem hash", curl),
                    ("curl e depois a passada SHA-256 de referência", curl_sha),
                    ("`aria2c -j 8` com checksums", aria)):
        cpu = f"{m['cpu'] / gb:.2f}" if m and gb else "—"
        add(f"| {nome} | {seg(m)} | {cpu} | {fmt_razao(razao(m, curl))} |")
    r3a, r3b = razao(inst, curl), razao(inst, curl_sha)
    add("")
    add(f"Metas: no máximo 1,0× o curl sem hash — {fmt_razao(r3a)}: {atende(r3a, 1.0)}; no máximo 0,6× o curl "
        f"seguido do hash — {fmt_razao(r3b)}: {atende(r3b, 0.6)}. (O CPU do nginx não entra em nenhuma linha.)")
    add("")

    # 4. Reader.
    leitor = carregar(pasta, "4-leitor")
    add("### 4. Leitor do manifesto (um núcleo)")
    add("")
    if leitor:
        add("| leitor | mediana (ms) | MB/s |")
        add("|---|---:|---:|")
        add(f"| `interpretar_manifesto` | {leitor['leitor_s'] * 1000:.1f} | {leitor['leitor_mb_s']:.0f} |")
        if "simdjson_s" in leitor:
            add(f"| simdjson DOM | {leitor['simdjson_s'] * 1000:.1f} | {leitor['simdjson_mb_s']:.0f} |")
        add("")
        texto = (f"{leitor['bytes'] / MIB:.1f} MiB, {leitor['entradas']} entradas (MB = 10⁶ bytes). "
                 f"Meta: pelo menos 300 MB/s — {atende(leitor['leitor_mb_s'], 300, menor=False)}.")
        if "simdjson_s" in leitor:
            texto += f" simdjson é {leitor['leitor_s'] / leitor['simdjson_s']:.1f}× mais rápido."
        add(texto)
    else:
        add("Não medido (o leitor ainda não existia nesta compilação).")
    add("")

    # 5. Peak memory.
    add("### 5. Memória máxima (RSS) de pellomar-comandos")
    add("")
    add("| durante | RSS máximo (MiB) | limite: manifesto + 32 MiB | atende |")
    add("|---|---:|---:|---|")
    for nome, arquivo, manifesto in (("3, primeira instalação", "rss-instalacao.txt", "manifesto_cliente_bytes"),
                                     ("2, pasta sem mudanças", "rss-pequenos.txt", "manifesto_pequenos_bytes")):
        kib = rss_kib(pasta, arquivo)
        limite = maq.get(manifesto, 0) / MIB + 32
        valor = f"{kib / 1024:.1f}" if kib else "—"
        add(f"| {nome} | {valor} | {limite:.1f} | {atende(kib / 1024 if kib else None, limite)} |")
    add("")

    # 6. Window.
    janela = carregar(pasta, "6-janela")
    add("### 6. Início da janela até a primeira pintura (Xvfb, quente)")
    add("")
    if janela:
        sem = carregar(pasta, "6-janela-sem-composicao")
        add("| início | janela mapeada (s) | página pintada (s) | rodadas (s) |")
        add("|---|---:|---:|---|")
        for nome, j in (("como é", janela), ("diagnóstico: `WEBKIT_DISABLE_COMPOSITING_MODE=1`", sem)):
            if j:
                rodadas = ", ".join(f"{t:.3f}" for t in j["rodadas_s"])
                add(f"| {nome} | {j['mapeada_s']:.3f} | {j['mediana_s']:.3f} | {rodadas} |")
        add("")
        add(f"Meta: abaixo de 0,6 s — {atende(janela['mediana_s'], 0.6)}.")
    elif maq.get("janela"):
        add("A medida falhou: veja janela/janela.log na pasta de dados.")
    else:
        add("Não medido: build/host/pellomar-launcher não existia nesta compilação.")

    bloco = "\n".join(linhas)
    print(bloco)
    try:
        with open(saida) as f:
            atual = f.read()
    except OSError:
        atual = "# Resultados do bench\n\n" + INICIO + "\n" + FIM + "\n"
    if INICIO in atual and FIM in atual:
        antes, resto = atual.split(INICIO, 1)
        depois = resto.split(FIM, 1)[1]
        atual = antes + INICIO + "\n" + bloco + "\n" + FIM + depois
    else:
        atual += "\n" + INICIO + "\n" + bloco + "\n" + FIM + "\n"
    with open(saida, "w") as f:
        f.write(atual)


if __name__ == "__main__":
    main()
