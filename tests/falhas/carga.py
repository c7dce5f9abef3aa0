#!/usr/bin/python3
"""Load: a client of many tiny files downloaded in one run by 8 workers while
the site answers 5% of the object requests with 503 and drops 2% of the
connections mid-body. The run completes or fails with one of the launcher's
own texts; the next check and update complete with every file correct.

    carga.py [--arquivos 20000] [--semente 1]
"""

import argparse
import re
import sys
import time

import base

# The texts an update may end with when the site misbehaves.
TEXTOS = [re.compile(p) for p in (
    r"o site respondeu 503 em http://127\.0\.0\.1:\d+/baixar/cliente/objetos/[0-9a-f]{2}/[0-9a-f]{64}",
    r"a conexão caiu baixando http://127\.0\.0\.1:\d+/baixar/cliente/objetos/[0-9a-f]{2}/[0-9a-f]{64}: .+",
    r"http://127\.0\.0\.1:\d+/baixar/cliente/objetos/[0-9a-f]{2}/[0-9a-f]{64} veio incompleto",
    r"não deu para falar com o site \(http://127\.0\.0\.1:\d+/baixar/cliente/objetos/[^)]+\): .+",
)]


def main():
    opcoes = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    opcoes.add_argument("--arquivos", type=int, default=20000)
    opcoes.add_argument("--semente", type=int, default=1)
    opcoes = opcoes.parse_args()

    with base.Casa("pellomar-carga-") as casa:
        casa.escrever_cliente({f"d{i % 100:02d}/f{i:06d}": b"%d:%d\n" % (opcoes.semente, i)
                               for i in range(opcoes.arquivos)})
        casa.publicar(executavel=f"d00/f{0:06d}")
        casa.servidor.regras([{"caminho": "/baixar/cliente/objetos/", "prefixo": True,
                               "falhas": {"503": 0.05, "queda": 0.02}, "semente": opcoes.semente}])
        foto = casa.foto()

        inicio = time.monotonic()
        saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
        resumo = saida.ok(1)
        if resumo["faltam"] != opcoes.arquivos:
            raise base.Falha(f"faltam {resumo['faltam']}, não {opcoes.arquivos}")
        tipo, valor = saida.respostas[2]
        if tipo == "ok":
            primeira = "completed"
        elif any(p.fullmatch(valor) for p in TEXTOS):
            primeira = "failed with a launcher text"
            print(f"primeira rodada: {valor}", file=sys.stderr)
        else:
            raise base.Falha(f"a atualização falhou com um texto inesperado: {valor!r}")
        segundos = time.monotonic() - inicio

        # The faults stay on for the next check and update.
        saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
        saida.ok(1)
        saida.ok(2)
        falhas = casa.servidor.falhas()
        casa.servidor.regras([])
        if casa.rodar(base.FORCAR).ok(1)["faltam"] != 0:
            raise base.Falha("a conferência completa ainda acha arquivos faltando")
        conferidos, perdidos, partes = casa.conferir_jogo()
        casa.ler_estado()
        casa.comparar_foto(foto)
        if partes:
            raise base.Falha(f"arquivos .part ficaram: {partes[:5]}")
        pedidos = sum(n for caminho, n in casa.servidor.contagem().items()
                      if caminho.startswith("/baixar/cliente/objetos/"))
        print(f"first run {primeira} in {segundos:.1f} s; files {conferidos} checked, "
              f"{pedidos} object requests, {falhas.get('503', 0)} answered 503, "
              f"{falhas.get('queda', 0)} dropped mid-body, {len(perdidos)} lost")
        return 1 if perdidos else 0


if __name__ == "__main__":
    sys.exit(main())
