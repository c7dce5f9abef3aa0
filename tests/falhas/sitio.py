#!/usr/bin/python3
"""A hostile or broken site on 127.0.0.1: bodies cut at every stage, stalls
longer than the read limit, wrong sizes and bytes, redirect loops, foreign
signatures, every Ed25519 test vector, and signed manifests and cache entries
with unsafe paths. Each case must end with the launcher's own text, touch
nothing outside the game folder, and leave the launcher working.

    sitio.py [--semente 1]
"""

import argparse
import json
import os
import re
import sys

import base
import nacl.signing

ASSINATURA = ("a assinatura do manifesto não confere: os arquivos do site "
              "não são os publicados pelo Pellomar")
LEITURA_MS = 700
CASOS_ED25519 = os.path.join(base.RAIZ, "tests", "dados", "ed25519", "casos.tsv")

# Every form that caminho_seguro refuses, with the files they would reach.
INSEGUROS = [
    "", ":", "a:b", "C:", "C:fora.txt", "C:/fora.txt", "C:\\fora.txt", "/fora.txt", "\\fora.txt",
    "//servidor/x/fora.txt", "\\\\servidor\\x\\fora.txt", "\\\\?\\C:\\fora.txt", "..", "../fora.txt",
    "..\\fora.txt", "../../fora.txt", "a/../../fora.txt", "a\\..\\..\\fora.txt", "a/..", ".",
    "./fora.txt", ".\\fora.txt", "x/../../../fora.txt", "a/b/../../../../../../etc/passwd",
]


class Contas:
    def __init__(self):
        self.casos = 0
        self.grupos = {}

    def conta(self, grupo):
        self.casos += 1
        self.grupos[grupo] = self.grupos.get(grupo, 0) + 1


def conferir_texto(caso, texto, esperado):
    if isinstance(esperado, str):
        certo = texto == esperado
    else:
        certo = esperado.fullmatch(texto) is not None
    if not certo:
        raise base.Falha(f"{caso}: veio {texto!r}, esperava {getattr(esperado, 'pattern', esperado)!r}")


def main():
    opcoes = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    opcoes.add_argument("--semente", type=int, default=1)
    opcoes = opcoes.parse_args()
    contas = Contas()

    ambiente = {"PELLOMAR_TEMPO_LEITURA_MS": str(LEITURA_MS), "PELLOMAR_TEMPO_CABECALHO_MS": str(LEITURA_MS)}
    with base.Casa("pellomar-sitio-") as casa:
        casa.ambiente.update(ambiente)
        casa.escrever_cliente(base.cliente_aleatorio(opcoes.semente, 30, 1, tamanho_grande=(300_000, 300_000)))
        bom = casa.publicar()
        site = casa.servidor.endereco
        url_manifesto = site + base.MANIFESTO
        objetos = "/baixar/cliente/objetos/"
        grande = max(bom["arquivos"], key=lambda a: a["t"])
        url_grande = f"{site}{objetos}{grande['h'][:2]}/{grande['h']}"
        mensagem_boa = json.dumps(bom).encode()
        foto = casa.foto()

        def continua_funcionando(caso):
            casa.servidor.regras([])
            casa.publicar_bytes(mensagem_boa)
            try:
                casa.atualizar_tudo()
            except base.Falha as erro:
                raise base.Falha(f"depois de {caso}, o launcher não voltou a funcionar: {erro}")
            conferidos, perdidos, partes = casa.conferir_jogo(bom)
            if perdidos or partes:
                raise base.Falha(f"depois de {caso}: perdidos {perdidos[:5]}, .part {partes[:5]}")
            casa.comparar_foto(foto)

        def danificar_grande():
            caminho = os.path.join(casa.jogo, grande["p"])
            if os.path.exists(caminho):
                os.remove(caminho)

        # ---- the manifest: cut, stalled, redirected, too long for the limits ----
        pedacos = {"antes do corpo": 0, "dentro da assinatura": 10, "logo depois da assinatura": 64,
                   "no meio do JSON": 64 + len(mensagem_boa) // 2, "no último byte": 63 + len(mensagem_boa)}
        regex_leitura = re.compile(re.escape(url_manifesto) + r": .+")
        regex_conexao = re.compile(r"não deu para falar com o site \(" + re.escape(url_manifesto) + r"\): .+")
        casos_manifesto = [(f"manifesto cortado {nome}", {"cortar_apos": n}, regex_leitura)
                           for nome, n in pedacos.items()]
        casos_manifesto += [
            ("manifesto parado no corpo", {"pausa_no_corpo_ms": LEITURA_MS * 3, "pausa_apos_bytes": 100},
             regex_leitura),
            ("manifesto parado antes do cabeçalho", {"pausa_antes_ms": LEITURA_MS * 3}, regex_conexao),
            ("manifesto com gzip quebrado", {"gzip": "quebrado"}, regex_leitura),
            ("redirecionamento em laço", {"redirecionar": 11}, regex_conexao),
            ("status 600 com corpo curto", {"status": 600}, "manifesto do site vazio ou cortado"),
            ("manifesto trocado por HTML", {"status": 200, "corpo": "<html>" + "x" * 100 + "</html>"},
             ASSINATURA),
        ]
        for nome, regra, esperado in casos_manifesto:
            danificar_grande()
            casa.servidor.regras([dict(regra, caminho=base.MANIFESTO)])
            saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
            conferir_texto(nome, saida.erro(1), esperado)
            conferir_texto(nome, saida.erro(2), "Confira os arquivos antes de atualizar.")
            contas.conta("manifesto")
            continua_funcionando(nome)

        # Ten redirects are still followed.
        casa.servidor.regras([{"caminho": base.MANIFESTO, "redirecionar": 10}])
        casa.rodar(base.VERIFICAR).ok(1)
        contas.conta("manifesto")

        # ---- the objects: every attempt broken in the same way ----
        sufixo_grande = re.escape(url_grande)
        casos_objeto = [
            ("objeto cortado no começo", {"cortar_apos": 0}, re.compile(f"a conexão caiu baixando {sufixo_grande}: .+")),
            ("objeto cortado no meio", {"cortar_apos": grande["t"] // 2},
             re.compile(f"a conexão caiu baixando {sufixo_grande}: .+")),
            ("objeto parado além do limite de leitura", {"pausa_no_corpo_ms": LEITURA_MS * 3},
             re.compile(f"a conexão caiu baixando {sufixo_grande}: .+")),
            ("objeto maior", {"corpo": "y" * (grande["t"] + 1)}, f"{url_grande} veio maior que o esperado"),
            ("objeto menor", {"corpo": "y" * (grande["t"] - 1)}, f"{url_grande} veio incompleto"),
            ("objeto com outros bytes", {"corpo": "y" * grande["t"]},
             f"{grande['p']}: o arquivo baixado não confere com o manifesto (o site pode estar "
             "publicando uma versão nova, tente de novo em instantes)"),
            ("objeto com status 404", {"status": 404}, f"o site respondeu 404 em {url_grande}"),
            ("objeto em laço de redirecionamento", {"redirecionar": 11},
             re.compile(r"não deu para falar com o site \(" + sufixo_grande + r"\): .+")),
        ]
        for nome, regra, esperado in casos_objeto:
            danificar_grande()
            casa.servidor.regras([dict(regra, caminho=f"{objetos}{grande['h'][:2]}/{grande['h']}")])
            saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR, base.VERIFICAR)
            saida.ok(1)
            conferir_texto(nome, saida.erro(2), esperado)
            if saida.ok(3)["faltam"] != 1:
                raise base.Falha(f"{nome}: depois da falha devia faltar só o arquivo grande")
            if os.path.exists(os.path.join(casa.jogo, grande["p"] + ".part")):
                raise base.Falha(f"{nome}: o .part ficou depois da falha")
            contas.conta("objeto")
            continua_funcionando(nome)

        # A fault on fewer attempts than five is outlived.
        danificar_grande()
        casa.servidor.regras([{"caminho": f"{objetos}{grande['h'][:2]}/{grande['h']}", "cortar_apos": 100,
                               "vezes": 4}])
        saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
        saida.ok(2)
        contas.conta("objeto")
        continua_funcionando("quatro quedas seguidas")

        # ---- signatures ----
        outra = nacl.signing.SigningKey.generate().encode()
        casa.publicar_bytes(mensagem_boa, semente=outra)
        conferir_texto("outra chave", casa.rodar(base.VERIFICAR).erro(1), ASSINATURA)
        contas.conta("assinatura")
        continua_funcionando("outra chave")

        # Every public test vector, served as the manifest: each is made with a
        # key other than the build's, so each must be refused.
        sessao = casa.sessao()
        with open(CASOS_ED25519, encoding="utf-8") as arquivo:
            for linha in arquivo:
                if linha.startswith("#") or not linha.strip():
                    continue
                colunas = linha.rstrip("\n").split("\t")
                if colunas[0] == "arquivo":  # the header
                    continue
                mensagem, assinatura = bytes.fromhex(colunas[4]), bytes.fromhex(colunas[5])
                corpo = assinatura + mensagem
                with open(os.path.join(casa.raiz, "baixar", "cliente", "manifesto.bin"), "wb") as saida:
                    saida.write(corpo)
                tipo, texto = sessao.enviar(base.VERIFICAR)
                esperado = ASSINATURA if len(corpo) >= 64 else "manifesto do site vazio ou cortado"
                conferir_texto(f"vetor {colunas[0]} {colunas[1]}", texto if tipo == "erro" else "ok", esperado)
                contas.conta("vetores ed25519")
        sessao.fechar()
        continua_funcionando("os vetores ed25519")

        # ---- unsafe paths: in the manifest, as its executable, in the cache ----
        for relativo in INSEGUROS:
            for onde in ("arquivos", "executavel"):
                manifesto = json.loads(mensagem_boa)
                if onde == "arquivos":
                    manifesto["arquivos"].insert(len(manifesto["arquivos"]) // 2,
                                                 {"p": relativo, "t": 9, "h": "0" * 64})
                else:
                    manifesto["executavel"] = relativo
                casa.publicar_json(manifesto)
                saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
                conferir_texto(f"caminho {relativo!r} em {onde}", saida.erro(1),
                               f"caminho inválido no manifesto: {relativo}")
                contas.conta("caminhos inseguros")
            casa.comparar_foto(foto)

        # Cache entries outside the manifest are dropped; only safe ones lead
        # to a deletion, and never outside the game folder.
        estado = casa.ler_estado()
        sobra = os.path.join(casa.jogo, "sobra.txt")
        with open(sobra, "w") as arquivo:
            arquivo.write("fora do manifesto\n")
        entrada = {"t": 9, "m": 0, "h": "0" * 64}
        for relativo in INSEGUROS + [os.path.join(casa.pasta, "fora.txt"), "sobra.txt"]:
            estado["arquivos"][relativo] = entrada
        with open(casa.estado_json, "w") as arquivo:
            json.dump(estado, arquivo)
        casa.publicar_bytes(mensagem_boa)
        saida = casa.rodar(base.VERIFICAR, base.ATUALIZAR)
        saida.ok(1)
        saida.ok(2)
        depois = casa.ler_estado()["arquivos"]
        sobras = [p for p in depois if p not in {a["p"] for a in bom["arquivos"]}]
        if sobras or os.path.exists(sobra):
            raise base.Falha(f"entradas fora do manifesto ficaram: {sobras[:5]}")
        casa.comparar_foto(foto)
        contas.conta("cache com caminhos inseguros")
        continua_funcionando("o cache com caminhos inseguros")

        grupos = ", ".join(f"{nome} {n}" for nome, n in contas.grupos.items())
        print(f"hostile site: {contas.casos} cases ({grupos}), each with its text, "
              f"0 files touched outside the game folder, launcher working after each")
        return 0


if __name__ == "__main__":
    sys.exit(main())
