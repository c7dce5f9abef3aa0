#!/usr/bin/python3
"""Disk full and a read-only data folder.

The launcher's data folder lies on a small tmpfs: an update that does not fit
fails with "não deu para gravar {}: {}", "estado.json" stays readable and the
placed files intact; a check on a full disk fails naming "estado.json" and
leaves it as it was; once space is freed the check and the update complete.
Then the data folder is made read-only: "salvar_site" and the check fail with
their texts and change nothing. Needs root (mount); skips with a message
otherwise.

    disco.py [--semente 1]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import base

ENOSPC = "No space left on device (os error 28)"
EROFS = "Read-only file system (os error 30)"


def montar(*argumentos):
    feito = subprocess.run(["mount", *argumentos], capture_output=True, text=True)
    return feito.returncode == 0, feito.stderr.strip()


def pular(motivo):
    print(f"disk full and read-only folder skipped: {motivo}")
    sys.exit(0)


def esperar(condicao, texto):
    if not condicao:
        raise base.Falha(texto)


def conferir_colocados(casa):
    """Every file the cache lists is there with the content it names."""
    estado = casa.ler_estado() or {"arquivos": {}}
    for relativo, local in estado["arquivos"].items():
        caminho = os.path.join(casa.jogo, relativo)
        esperar(os.path.isfile(caminho) and base.sha256(caminho) == local["h"],
                f"{relativo} está no estado.json mas não no disco como devia")
    return len(estado["arquivos"])


def encher(pasta):
    """Fills the file system of `pasta` to the last byte; returns the filler."""
    enchimento = os.path.join(pasta, "enchimento")
    descritor = os.open(enchimento, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        for bloco in (65536, 1):
            try:
                while os.write(descritor, b"\0" * bloco):
                    pass
            except OSError:
                pass
    finally:
        os.close(descritor)
    return enchimento


def main():
    opcoes = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    opcoes.add_argument("--semente", type=int, default=1)
    opcoes = opcoes.parse_args()
    if os.geteuid() != 0:
        pular("not root, mount is not permitted")

    pasta = tempfile.mkdtemp(prefix="pellomar-disco-")
    dados = os.path.join(pasta, "dados")
    os.makedirs(dados)
    ok, erro = montar("-t", "tmpfs", "-o", "size=6m", "tmpfs", dados)
    if not ok:
        shutil.rmtree(pasta)
        pular(f"mount -t tmpfs failed: {erro}")

    with base.Casa(pasta=pasta) as casa:
        arquivos = base.cliente_aleatorio(opcoes.semente, 40, 3, tamanho_grande=(3 << 20, 3 << 20))
        casa.escrever_cliente(arquivos)
        casa.publicar()
        foto = casa.foto()
        textos = 0

        # 9 MiB do not fit in 6.
        saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
        saida.ok(1)
        texto = saida.erro(2)
        esperar(re.fullmatch(r"não deu para gravar .+\.part: " + re.escape(ENOSPC), texto),
                f"disco cheio deu outro texto: {texto!r}")
        textos += 1
        colocados = conferir_colocados(casa)
        casa.comparar_foto(foto)

        # A check on a full disk cannot write the cache and leaves it alone.
        with open(casa.estado_json, "rb") as arquivo:
            antes = arquivo.read()
        enchimento = encher(casa.launcher)
        texto = casa.rodar(base.FORCAR).erro(1)
        esperar(texto == f"não deu para gravar {casa.estado_json}: {ENOSPC}",
                f"verificar com o disco cheio deu: {texto!r}")
        textos += 1
        with open(casa.estado_json, "rb") as arquivo:
            esperar(arquivo.read() == antes, "estado.json mudou num verificar que falhou")
        os.remove(enchimento)
        conferir_colocados(casa)

        # Space freed: everything completes.
        ok, erro = montar("-o", "remount,size=64m", dados)
        esperar(ok, f"remount: {erro}")
        casa.atualizar_tudo()
        conferidos, perdidos, partes = casa.conferir_jogo()
        esperar(not partes, f"arquivos .part ficaram: {partes[:5]}")
        casa.comparar_foto(foto)

        # A read-only data folder.
        tudo = casa.foto(tambem=())
        with open(casa.estado_json, "rb") as arquivo:
            antes = arquivo.read()
        ok, erro = montar("--bind", casa.launcher, casa.launcher)
        esperar(ok, f"mount --bind: {erro}")
        try:
            ok, erro = montar("-o", "remount,bind,ro", casa.launcher)
            esperar(ok, f"remount ro: {erro}")
            saida = casa.rodar('salvar_site {"site":"http://127.0.0.1:9"}', base.FORCAR, base.ATUALIZAR)
            launcher_json = os.path.join(casa.launcher, "launcher.json")
            esperar(saida.erro(1) == f"não deu para gravar {launcher_json}: {EROFS}",
                    f"salvar_site numa pasta só de leitura deu: {saida.erro(1)!r}")
            esperar(saida.erro(2) == f"não deu para gravar {casa.estado_json}: {EROFS}",
                    f"verificar numa pasta só de leitura deu: {saida.erro(2)!r}")
            esperar(saida.erro(3) == "Confira os arquivos antes de atualizar.",
                    f"atualizar depois do verificar que falhou deu: {saida.erro(3)!r}")
            textos += 3
        finally:
            subprocess.run(["umount", casa.launcher])
        with open(casa.estado_json, "rb") as arquivo:
            esperar(arquivo.read() == antes, "estado.json mudou numa pasta só de leitura")
        casa.comparar_foto(tudo)
        casa.atualizar_tudo()
        conferidos, perdidos, _ = casa.conferir_jogo()
        print(f"disk full and read-only: {textos} failures with their texts, "
              f"{colocados} files placed before the disk filled intact, "
              f"files {conferidos} checked, {len(perdidos)} lost")
        return 1 if perdidos else 0


if __name__ == "__main__":
    sys.exit(main())
