#!/usr/bin/python3
"""64 MiB of deeply nested JSON wherever JSON enters: a signed manifest,
"estado.json", "launcher.json" and a command's arguments. None may crash the
launcher; each gets its answer and the launcher keeps working.

    profundo.py
"""

import os
import re
import sys

import base

LIMITE = 67_108_864


def aninhado(prefixo, tamanho, abre="["):
    abre = abre.encode()
    return (prefixo + abre * ((tamanho - len(prefixo)) // len(abre) + 1))[:tamanho]


def main():
    with base.Casa("pellomar-profundo-") as casa:
        casa.escrever_cliente(base.cliente_aleatorio(1, 10, 0))
        bom = casa.publicar()
        casa.atualizar_tudo()
        manifesto_bin = os.path.join(casa.raiz, "baixar", "cliente", "manifesto.bin")
        with open(manifesto_bin, "rb") as arquivo:
            manifesto_bom = arquivo.read()
        casos = 0

        # The manifest, read as a record and as undeclared keys to skip.
        for prefixo, abre in ((b"", "["), (b"", "{\"a\":"), (b'{"x":', "["), (b'{"versao":"1","y":', "[{\"z\":")):
            casa.publicar_bytes(aninhado(prefixo, LIMITE - 64, abre))
            texto = casa.rodar(base.VERIFICAR).erro(1)
            if not re.fullmatch(r"manifesto ilegível: .+", texto):
                raise base.Falha(f"manifesto aninhado deu {texto[:200]!r}")
            casos += 1
        with open(manifesto_bin, "wb") as arquivo:
            arquivo.write(manifesto_bom)

        # The cache: read as empty, so every file is hashed again.
        for prefixo, abre in ((b"", "["), (b'{"arquivos":{},"x":', "["), (b'{"arquivos":{"a":', "{\"b\":")):
            with open(casa.estado_json, "wb") as arquivo:
                arquivo.write(aninhado(prefixo, LIMITE, abre))
            resumo = casa.rodar(base.VERIFICAR).ok(1)
            if resumo["faltam"] != 0:
                raise base.Falha(f"com o cache aninhado faltam {resumo['faltam']}")
            casa.ler_estado()
            casos += 1

        # The settings file: the launcher answers, whatever it makes of it.
        launcher_json = os.path.join(casa.launcher, "launcher.json")
        for prefixo in (b"", b'{"x":'):
            with open(launcher_json, "wb") as arquivo:
                arquivo.write(aninhado(prefixo, LIMITE))
            saida = casa.rodar("inicio", base.VERIFICAR)
            for numero in (1, 2):
                if numero not in saida.respostas:
                    raise base.Falha(f"sem resposta à linha {numero} com launcher.json aninhado")
            casos += 1
        casa.apontar_site()

        # A command's arguments.
        for abre in ("[", "{\"forcar\":"):
            saida = casa.rodar("verificar " + abre * (LIMITE // len(abre)), "inicio")
            saida.erro(1)
            saida.ok(2)
            casos += 1

        casa.atualizar_tudo()
        conferidos, perdidos, _ = casa.conferir_jogo(bom)
        print(f"deep JSON: {casos} inputs of 64 MiB nested without a crash, "
              f"files {conferidos} checked, {len(perdidos)} lost")
        return 1 if perdidos else 0


if __name__ == "__main__":
    sys.exit(main())
