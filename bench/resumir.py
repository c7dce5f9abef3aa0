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

INICIO = "<!-- results: start (bench/rodar.sh writes from here to the end of the block) -->"
FIM = "<!-- results: end -->"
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
        return "not measured"
    return "yes" if (valor <= limite if menor else valor >= limite) else "**no**"


def main():
    pasta, saida = sys.argv[1], sys.argv[2]
    maq = carregar(pasta, "maquina") or {}
    gb = maq.get("cliente_bytes", 0) / 1e9
    linhas = []
    add = linhas.append
    agora = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    add(f"Written by `bench/rodar.sh {maq.get('tamanho', '?')}` on {agora}: median of "
        f"{maq.get('rodadas', '?')} runs after {maq.get('aquecimento', '?')} warm-up, "
        "warm page cache, everything on 127.0.0.1.")
    add("")
    add(f"Machine: {maq.get('cpu', '?')}, {maq.get('nucleos', '?')} cores, Linux {maq.get('kernel', '?')}; "
        f"{maq.get('curl', '')}, {maq.get('openssl', '')}, {maq.get('aria2', '')}, nginx {maq.get('nginx', '')}, "
        f"{maq.get('hyperfine', '')}.")
    add("")
    add(f"Data: a client of {maq.get('cliente_arquivos', '?')} files, {gb:.2f} GB "
        f"({maq.get('manifesto_cliente_bytes', 0) / MIB:.2f} MiB manifest); a folder of "
        f"{maq.get('pequenos_arquivos', '?')} small files ("
        f"{maq.get('manifesto_pequenos_bytes', 0) / MIB:.2f} MiB manifest).")
    if not maq.get("comandos"):
        add("")
        add("**pellomar-comandos was not in this build: the launcher's side was not measured.**")
    add("")

    # 1. Full check.
    v1, ref, ossl, s256 = (medida(pasta, n) for n in ("1-verificar", "1-referencia", "1-openssl", "1-sha256sum"))
    add("### 1. Full check (`verificar` with `forcar` true) of the intact client")
    add("")
    add("| measure | median (s) | GB/s | ratio to the reference |")
    add("|---|---:|---:|---:|")
    for nome, m in (("pellomar-comandos verificar", v1), ("reference: EVP SHA-256, 1 thread, 256 KiB", ref),
                    ("`openssl dgst -sha256` (batches of 500)", ossl), ("`sha256sum` (batches of 500)", s256)):
        gbs = f"{gb / m['s']:.2f}" if m and gb else "—"
        add(f"| {nome} | {seg(m)} | {gbs} | {fmt_razao(razao(m, ref))} |")
    r1 = razao(v1, ref)
    add("")
    add(f"Target: at most 1.10× the reference — {fmt_razao(r1)}: {atende(r1, 1.10)}; "
        f"and not above `openssl dgst` — {fmt_razao(razao(v1, ossl))}: {atende(razao(v1, ossl), 1.0)}.")
    add("")

    # 2. Unchanged folder.
    v2, fc = medida(pasta, "2-verificar"), medida(pasta, "2-find-curl")
    partes = carregar(pasta, "2-partes")
    add(f"### 2. Check of an unchanged folder ({maq.get('pequenos_arquivos', '?')} files, valid cache)")
    add("")
    add("| measure | median (s) | ratio |")
    add("|---|---:|---:|")
    add(f"| pellomar-comandos verificar | {seg(v2)} | {fmt_razao(razao(v2, fc))} |")
    add(f"| `find -printf` + curl of the manifest | {seg(fc)} | 1.00× |")
    r2 = razao(v2, fc)
    add("")
    add(f"Target: at most 2× — {fmt_razao(r2)}: {atende(r2, 2.0)}.")
    if partes:
        add("")
        add("Breakdown (each part measured on its own with the product's code, `bench_partes`, median):")
        add("")
        add("| part | median (ms) |")
        add("|---|---:|")
        for chave, nome in (("transferencia_s", "manifest transfer (agente, new connection)"),
                            ("assinatura_s", "Ed25519 signature (libsodium)"),
                            ("leitura_s", "manifest reading (`interpretar_manifesto`)"),
                            ("estado_ler_s", "estado.json reading (`ler_estado`)"),
                            ("estado_gravar_s", "estado.json writing (`gravar_estado`)"),
                            ("metadados_s", "stat of every file (`plataforma::metadados`)")):
            add(f"| {nome} | {partes[chave] * 1000:.1f} |")
        soma = sum(partes[k] for k in ("transferencia_s", "assinatura_s", "leitura_s", "estado_ler_s",
                                       "estado_gravar_s", "metadados_s"))
        add(f"| sum | {soma * 1000:.1f} |")
        if "stat_relativo_s" in partes:
            add("")
            add(f"The same stat without `std::filesystem::path` (one string per file): {partes['stat_cru_s'] * 1000:.1f} ms; "
                f"with `fstatat` relative to the open game folder: {partes['stat_relativo_s'] * 1000:.1f} ms.")
    add("")

    # 3. First installation.
    inst, curl, curl_sha, aria = (medida(pasta, n) for n in ("3-instalar", "3-curl", "3-curl-sha", "3-aria2"))
    add("### 3. First installation (`verificar`, then `atualizar`) of the client")
    add("")
    add("| measure | median (s) | CPU s per GB | ratio to curl |")
    add("|---|---:|---:|---:|")
    for nome, m in (("pellomar-comandos verificar + atualizar", inst),
                    ("`curl --parallel --parallel-max 8`, no hash", curl),
                    ("curl, then the reference SHA-256 pass", curl_sha),
                    ("`aria2c -j 8` with checksums", aria)):
        cpu = f"{m['cpu'] / gb:.2f}" if m and gb else "—"
        add(f"| {nome} | {seg(m)} | {cpu} | {fmt_razao(razao(m, curl))} |")
    r3a, r3b = razao(inst, curl), razao(inst, curl_sha)
    add("")
    add(f"Targets: at most 1.0× curl without a hash — {fmt_razao(r3a)}: {atende(r3a, 1.0)}; at most 0.6× curl "
        f"followed by the hash — {fmt_razao(r3b)}: {atende(r3b, 0.6)}. (nginx's CPU is in no row.)")
    add("")

    # 4. Reader.
    leitor = carregar(pasta, "4-leitor")
    add("### 4. Manifest reader (one core)")
    add("")
    if leitor:
        add("| reader | median (ms) | MB/s |")
        add("|---|---:|---:|")
        add(f"| `interpretar_manifesto` | {leitor['leitor_s'] * 1000:.1f} | {leitor['leitor_mb_s']:.0f} |")
        if "simdjson_s" in leitor:
            add(f"| simdjson DOM | {leitor['simdjson_s'] * 1000:.1f} | {leitor['simdjson_mb_s']:.0f} |")
        add("")
        texto = (f"{leitor['bytes'] / MIB:.1f} MiB, {leitor['entradas']} entries (MB = 10⁶ bytes). "
                 f"Target: at least 300 MB/s — {atende(leitor['leitor_mb_s'], 300, menor=False)}.")
        if "simdjson_s" in leitor:
            texto += f" simdjson is {leitor['leitor_s'] / leitor['simdjson_s']:.1f}× faster."
        add(texto)
    else:
        add("Not measured (the reader was not in this build yet).")
    add("")

    # 5. Peak memory.
    add("### 5. Peak memory (RSS) of pellomar-comandos")
    add("")
    add("| during | peak RSS (MiB) | limit: manifest + 32 MiB | met |")
    add("|---|---:|---:|---|")
    for nome, arquivo, manifesto in (("3, first installation", "rss-instalacao.txt", "manifesto_cliente_bytes"),
                                     ("2, unchanged folder", "rss-pequenos.txt", "manifesto_pequenos_bytes")):
        kib = rss_kib(pasta, arquivo)
        limite = maq.get(manifesto, 0) / MIB + 32
        valor = f"{kib / 1024:.1f}" if kib else "—"
        add(f"| {nome} | {valor} | {limite:.1f} | {atende(kib / 1024 if kib else None, limite)} |")
    add("")

    # 6. Window.
    janela = carregar(pasta, "6-janela")
    add("### 6. Window start to first paint (Xvfb, warm)")
    add("")
    if janela:
        sem = carregar(pasta, "6-janela-sem-composicao")
        add("| start | window mapped (s) | page painted (s) | runs (s) |")
        add("|---|---:|---:|---|")
        for nome, j in (("as built", janela), ("diagnostic: `WEBKIT_DISABLE_COMPOSITING_MODE=1`", sem)):
            if j:
                rodadas = ", ".join(f"{t:.3f}" for t in j["rodadas_s"])
                add(f"| {nome} | {j['mapeada_s']:.3f} | {j['mediana_s']:.3f} | {rodadas} |")
        add("")
        add(f"Target: below 0.6 s — {atende(janela['mediana_s'], 0.6)}.")
    elif maq.get("janela"):
        add("The measurement failed: see janela/janela.log in the data folder.")
    else:
        add("Not measured: build/host/pellomar-launcher was not in this build.")

    bloco = "\n".join(linhas)
    print(bloco)
    try:
        with open(saida) as f:
            atual = f.read()
    except OSError:
        atual = "# Benchmark results\n\n" + INICIO + "\n" + FIM + "\n"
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
