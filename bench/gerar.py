#!/usr/bin/python3
"""Generates the benchmark's data: a published client (files, object store,
signed manifest), a folder of many small files with its manifest, and a large
manifest body for the reader.

    gerar.py cliente  DESTINO --perfil completo|pequeno --porta P --chave SECRETA
    gerar.py pequenos DESTINO --arquivos N --porta P --chave SECRETA
    gerar.py leitor   ARQUIVO --entradas N --bytes B

Runs with Debian's python3; tests/site/publicar.py signs the manifest.
"""
import argparse
import hashlib
import json
import os
import random
import sys

# The signing and the site layout are the test publisher's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "site"))
from publicar import gravar_manifesto, ler_chave  # noqa: E402

KIB = 1024
MIB = 1024 * KIB

# (count, smallest, largest) per class of file: many small files, some
# medium ones, a few large archives, as a game client ships them.
PERFIS = {
    "completo": [(4840, 1 * KIB, 64 * KIB), (150, 1 * MIB, 16 * MIB), (6, 100 * MIB, 300 * MIB)],
    "pequeno": [(180, 1 * KIB, 64 * KIB), (16, 256 * KIB, 2 * MIB), (4, 4 * MIB, 8 * MIB)],
}

PASTAS = ["dados", "dados/mapas", "dados/sprites", "dados/sons", "dados/sons/musica", "modulos",
          "modulos/jogo_interface", "modulos/cliente_opcoes", "mods", "bin", "things/1098",
          "dados/imagens/ui", "dados/imagens/fundo", "dados/fontes", "modulos/gamelib/ui"]

# Content comes from one random pool read at varying offsets, each file led by
# its own random bytes, so every digest differs and nothing compresses.
_POOL = os.urandom(64 * MIB)


def conteudo(rng, tamanho):
    cabeca = os.urandom(min(32, tamanho))
    partes = [cabeca]
    falta = tamanho - len(cabeca)
    while falta > 0:
        inicio = rng.randrange(0, len(_POOL) - 1)
        pedaco = _POOL[inicio:inicio + falta]
        partes.append(pedaco)
        falta -= len(pedaco)
    return b"".join(partes)


def escrever(caminho, dados):
    os.makedirs(os.path.dirname(caminho), exist_ok=True)
    with open(caminho, "wb") as f:
        f.write(dados)


def manifesto(arquivos, porta, executavel):
    documento = {
        "versao": "bench-1",
        "executavel": executavel,
        "servidor": {"host": "127.0.0.1", "porta": porta},
        "novidades": [{"data": "2024-05-01", "titulo": "Bench", "texto": "Cliente gerado para medir."}],
        "arquivos": [{"p": p, "t": t, "h": h} for p, t, h in arquivos],
    }
    return json.dumps(documento, separators=(",", ":"), ensure_ascii=False).encode()


def publicar(destino, arquivos, porta, chave, executavel):
    """Writes site/baixar/cliente/manifesto.bin and the lists the comparisons use."""
    gravar_manifesto(os.path.join(destino, "site"), manifesto(arquivos, porta, executavel), chave)
    with open(os.path.join(destino, "arquivos.tsv"), "w") as f:
        for p, t, h in arquivos:
            f.write(f"{p}\t{t}\t{h}\n")


def gerar_cliente(args):
    rng = random.Random(7)
    destino = args.destino
    cliente = os.path.join(destino, "cliente")
    objetos = os.path.join(destino, "site", "baixar", "cliente", "objetos")
    tamanhos = []
    for quantos, menor, maior in PERFIS[args.perfil]:
        tamanhos += [rng.randint(menor, maior) for _ in range(quantos)]
    rng.shuffle(tamanhos)
    arquivos = []
    for i, tamanho in enumerate(tamanhos):
        pasta = rng.choice(PASTAS)
        extensao = ".dat" if tamanho > MIB else rng.choice([".otui", ".lua", ".png", ".otmod", ".ogg"])
        p = f"{pasta}/arquivo_{i:05d}{extensao}"
        dados = conteudo(rng, tamanho)
        h = hashlib.sha256(dados).hexdigest()
        escrever(os.path.join(cliente, p), dados)
        objeto = os.path.join(objetos, h[:2], h)
        os.makedirs(os.path.dirname(objeto), exist_ok=True)
        if not os.path.exists(objeto):
            os.link(os.path.join(cliente, p), objeto)
        arquivos.append((p, tamanho, h))
    executavel = "bin/otclient.exe"
    dados = conteudo(rng, 2 * MIB)
    h = hashlib.sha256(dados).hexdigest()
    escrever(os.path.join(cliente, executavel), dados)
    objeto = os.path.join(objetos, h[:2], h)
    os.makedirs(os.path.dirname(objeto), exist_ok=True)
    os.link(os.path.join(cliente, executavel), objeto)
    arquivos.append((executavel, len(dados), h))
    publicar(destino, arquivos, args.porta, args.chave, executavel)
    total = sum(t for _, t, _ in arquivos)
    print(f"cliente: {len(arquivos)} arquivos, {total} bytes")


def gerar_pequenos(args):
    """A game folder of many small files, already in place, and its manifest."""
    rng = random.Random(11)
    jogo = os.path.join(args.destino, "jogo")
    arquivos = []
    por_pasta = 500
    for i in range(args.arquivos):
        pasta = f"{PASTAS[i % len(PASTAS)]}/lote_{i // por_pasta:03d}"
        p = f"{pasta}/item_{i:06d}.otui"
        dados = os.urandom(16) + _POOL[i * 7:i * 7 + rng.randint(0, 2 * KIB)]
        escrever(os.path.join(jogo, p), dados)
        arquivos.append((p, len(dados), hashlib.sha256(dados).hexdigest()))
    publicar(args.destino, arquivos, args.porta, args.chave, arquivos[0][0])
    print(f"pequenos: {len(arquivos)} arquivos")


def gerar_leitor(args):
    """An unsigned manifest body of about `bytes` bytes in `entradas` entries."""
    rng = random.Random(13)
    fixo = len('{"p":"","t":,"h":""},') + 64 + 6
    cabeca = len(manifesto([], 7171, "bin/otclient.exe"))
    media = max(8, (args.bytes - cabeca) // args.entradas - fixo)
    arquivos = []
    usados = cabeca
    for i in range(args.entradas):
        base = f"{rng.choice(PASTAS)}/arquivo_{i:06d}"
        alvo = rng.randint(media - 12, media + 12)
        enchimento = alvo - len(base) - 5
        p = base + ("_" + "x" * enchimento if enchimento > 0 else "") + ".dat"
        h = hashlib.sha256(p.encode()).hexdigest()
        t = rng.randint(1, 999_999)
        entrada = len(p) + len(str(t)) + 64 + len('{"p":"","t":,"h":""},')
        if usados + entrada > args.bytes:
            break
        usados += entrada
        arquivos.append((p, t, h))
    corpo = manifesto(arquivos, 7171, "bin/otclient.exe")
    with open(args.destino, "wb") as f:
        f.write(corpo)
    print(f"leitor: {len(arquivos)} entradas, {len(corpo)} bytes")


def main():
    analisador = argparse.ArgumentParser()
    analisador.add_argument("tipo", choices=["cliente", "pequenos", "leitor"])
    analisador.add_argument("destino")
    analisador.add_argument("--perfil", choices=sorted(PERFIS), default="pequeno")
    analisador.add_argument("--arquivos", type=int, default=1000)
    analisador.add_argument("--entradas", type=int, default=400_000)
    analisador.add_argument("--bytes", type=int, default=64 * MIB - 64)
    analisador.add_argument("--porta", type=int, default=0)
    analisador.add_argument("--chave", help="file with the Ed25519 secret seed in hex (default: the test key)")
    args = analisador.parse_args()
    args.chave = ler_chave(args.chave)
    {"cliente": gerar_cliente, "pequenos": gerar_pequenos, "leitor": gerar_leitor}[args.tipo](args)


if __name__ == "__main__":
    sys.exit(main())
