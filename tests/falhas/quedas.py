#!/usr/bin/python3
"""Crash safety of an update: pellomar-comandos runs "verificar" then
"atualizar" and is killed with SIGKILL at a random moment, again and again;
then a run finishes. Every file must match the manifest, "estado.json" must
always be a complete file, no ".part" may be left and nothing outside the game
folder may change.

    quedas.py [--quedas 50] [--semente 1] [--arquivos 300]
"""

import argparse
import os
import random
import signal
import sys
import time

import base


def estragar(casa, gerador, rodada):
    """Damages a random share of the installed files so that every round has work."""
    nomes = [a["p"] for a in casa.manifesto["arquivos"]]
    for i, relativo in enumerate(gerador.sample(nomes, gerador.randint(1, max(1, len(nomes) * 2 // 3)))):
        caminho = os.path.join(casa.jogo, relativo)
        if not os.path.isfile(caminho):
            continue
        modo = gerador.randrange(3)
        if modo == 0:
            os.remove(caminho)
        elif modo == 1:
            with open(caminho, "r+b") as arquivo:
                arquivo.truncate(os.path.getsize(caminho) // 2)
        else:
            tamanho = os.path.getsize(caminho)
            with open(caminho, "wb") as arquivo:
                arquivo.write(gerador.randbytes(tamanho))
            # A second of its own, or the cache would rightly trust the file.
            segundo = 1_000_000_000 + rodada * 100_000 + i
            os.utime(caminho, (segundo, segundo))


def main():
    opcoes = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    opcoes.add_argument("--quedas", type=int, default=50)
    opcoes.add_argument("--semente", type=int, default=1)
    opcoes.add_argument("--arquivos", type=int, default=300)
    opcoes = opcoes.parse_args()

    with base.Casa("pellomar-quedas-") as casa:
        casa.escrever_cliente(base.cliente_aleatorio(opcoes.semente, opcoes.arquivos - 5, 4))
        casa.publicar()

        # How long a whole install takes, to draw the moments of the kills.
        inicio = time.monotonic()
        casa.atualizar_tudo()
        duracao = time.monotonic() - inicio
        for relativo in os.listdir(casa.launcher):
            if relativo == "jogo":
                base.shutil.rmtree(os.path.join(casa.launcher, relativo))
            elif relativo.startswith("estado."):
                os.remove(os.path.join(casa.launcher, relativo))
        foto = casa.foto()

        quedas = rodadas = 0
        while quedas < opcoes.quedas:
            rodadas += 1
            if rodadas > opcoes.quedas * 4:
                raise base.Falha(f"só {quedas} quedas em {rodadas} rodadas")
            gerador = random.Random(opcoes.semente * 100_003 + rodadas)
            if rodadas > 1:
                estragar(casa, gerador, rodadas)
            processo = casa.iniciar(base.VERIFICAR, base.ATUALIZAR)
            time.sleep(gerador.uniform(0, duracao))
            if processo.poll() is None:
                processo.send_signal(signal.SIGKILL)
                quedas += 1
            processo.wait()
            casa.ler_estado()
            casa.conferir_cache()
            casa.comparar_foto(foto)

        casa.atualizar_tudo()
        conferidos, perdidos, partes = casa.conferir_jogo()
        casa.ler_estado()
        casa.comparar_foto(foto)
        if partes:
            raise base.Falha(f"arquivos .part ficaram: {partes[:5]}")
        if perdidos:
            print(f"perdidos ou estragados: {perdidos[:10]}", file=sys.stderr)
        print(f"kills {quedas}, files {conferidos} checked, {len(perdidos)} lost")
        return 1 if perdidos else 0


if __name__ == "__main__":
    sys.exit(main())
