"""The check end to end: pellomar-comandos against a real site."""

import json
import os
import socket
import unittest

import nacl.signing

from apoio import MANIFESTO, Caso

VERIFICAR = 'verificar {"forcar":false}'
FORCAR = 'verificar {"forcar":true}'
ASSINATURA = ("a assinatura do manifesto não confere: os arquivos do site "
              "não são os publicados pelo Pellomar")
LIMITE = 67_108_864


def manifesto_json(arquivos=(), executavel="otclient.exe", servidor=("127.0.0.1", 1)):
    return json.dumps({"versao": "7", "executavel": executavel,
                       "servidor": {"host": servidor[0], "porta": servidor[1]},
                       "arquivos": list(arquivos)}).encode()


class Site(Caso):
    def setUp(self):
        super().setUp()
        self.apontar_site()
        self.endereco = self.servidor.endereco + MANIFESTO

    def test_status_de_falha_e_resposta_600(self):
        self.publicar()
        casos = [
            (404, f"o site respondeu 404 em {self.endereco}"),
            (503, f"o site respondeu 503 em {self.endereco}"),
            # 600 is an answer: its short body is read and is too short.
            (600, "manifesto do site vazio ou cortado"),
        ]
        for status, texto in casos:
            with self.subTest(status=status):
                self.servidor.regras([{"caminho": MANIFESTO, "status": status}])
                saida = self.rodar(VERIFICAR, "jogar")
                self.assertEqual(saida.erro(1), texto)
                # The flag went back: jogar is refused for the missing game,
                # not for a busy launcher.
                self.assertEqual(saida.erro(2), "O jogo ainda não está instalado.")

    def test_site_fora_do_ar(self):
        self.apontar_site("http://127.0.0.1:1")
        saida = self.rodar(VERIFICAR)
        self.assertEqual(saida.erro(1), "não deu para falar com o site "
                         "(http://127.0.0.1:1/baixar/cliente/manifesto.bin): connection failed")

    def test_site_com_nul_nao_pede_nada(self):
        self.publicar()
        site = self.servidor.endereco + "\0"
        saida = self.rodar('salvar_site {"site":"%s\\u0000"}' % self.servidor.endereco[len("http://"):],
                           VERIFICAR)
        self.assertEqual(saida.ok(1), site)
        self.assertEqual(saida.erro(2), f"não deu para falar com o site ({site}{MANIFESTO}): "
                         "bad uri: URL using bad/illegal format or missing URL")
        self.assertEqual(self.servidor.contagem(), {})

    def test_limite_de_64_mib(self):
        # JSON allows white space after the record: pad a valid manifest to
        # the exact limit, then one byte more.
        base = manifesto_json()
        for tamanho, aceito in ((LIMITE, True), (LIMITE + 1, False)):
            with self.subTest(tamanho=tamanho):
                self.publicar_bytes(base + b" " * (tamanho - 64 - len(base)))
                saida = self.rodar(VERIFICAR)
                if aceito:
                    self.assertEqual(saida.ok(1)["total"], 0)
                else:
                    self.assertEqual(saida.erro(1), self.endereco + ": the response body is "
                                     "larger than request limit: 67108864")

    def test_corpo_curto_e_de_64_bytes(self):
        self.servidor.regras([{"caminho": MANIFESTO, "corpo": "x" * 63}])
        self.assertEqual(self.rodar(VERIFICAR).erro(1), "manifesto do site vazio ou cortado")
        self.servidor.regras([])
        self.publicar_bytes(b"")  # a valid signature over the empty message
        self.assertTrue(self.rodar(VERIFICAR).erro(1).startswith("manifesto ilegível: EOF while parsing"))

    def test_assinaturas_recusadas(self):
        mensagem = manifesto_json()
        outra = nacl.signing.SigningKey.generate().encode()
        self.publicar_bytes(mensagem, outra)
        self.assertEqual(self.rodar(VERIFICAR).erro(1), ASSINATURA)
        # Signed, then changed by one byte.
        caminho = os.path.join(self.raiz, "baixar", "cliente", "manifesto.bin")
        self.publicar_bytes(mensagem)
        with open(caminho, "r+b") as arquivo:
            arquivo.seek(70)
            arquivo.write(b"X")
        self.assertEqual(self.rodar(VERIFICAR).erro(1), ASSINATURA)

    def test_ordem_da_validacao(self):
        bom = "0" * 64
        casos = [
            ([{"p": "a", "t": 1, "h": "A" * 64}, {"p": "../b", "t": 1, "h": bom}], "otclient.exe",
             "hash inválido no manifesto: a"),
            ([{"p": "a", "t": 1, "h": bom}, {"p": "x/../b", "t": 1, "h": "A" * 64}], "otclient.exe",
             "caminho inválido no manifesto: x/../b"),
            ([{"p": "../b", "t": 1, "h": bom}], "../jogo.exe", "caminho inválido no manifesto: ../jogo.exe"),
            ([{"p": "c", "t": 1, "h": bom[:63]}], "otclient.exe", "hash inválido no manifesto: c"),
            ([{"p": "pasta/arq", "t": 1, "h": bom}, {"p": "pasta", "t": 1, "h": bom}], "otclient.exe",
             "arquivo e pasta com o mesmo nome no manifesto: pasta"),
            ([{"p": "a", "t": 2**64 - 1, "h": bom}, {"p": "b", "t": 3, "h": bom}], "otclient.exe",
             "o manifesto soma mais bytes do que cabem numa pasta"),
        ]
        for arquivos, executavel, texto in casos:
            with self.subTest(texto=texto):
                self.publicar_bytes(manifesto_json(arquivos, executavel))
                self.assertEqual(self.rodar(VERIFICAR).erro(1), texto)
        self.assertFalse(os.path.exists(self.jogo))

    def test_sem_arquivos(self):
        self.publicar()
        saida = self.rodar(VERIFICAR)
        resumo = saida.ok(1)
        self.assertEqual((resumo["total"], resumo["faltam"], resumo["bytes"]), (0, 0, 0))
        self.assertEqual(saida.eventos, [])
        self.assertEqual(self.estado(), {"versao": "", "arquivos": {}})
        self.assertFalse(os.path.exists(self.jogo))


class PastaDoJogo(Caso):
    def setUp(self):
        super().setUp()
        self.apontar_site()
        self.escrever_cliente({"otclient.exe": b"#!/bin/sh\n", "dados/mapa.otbm": b"m" * 1000,
                               "dados/itens.otb": b"i" * 10})

    def test_resumo_e_chaves_em_ordem(self):
        self.publicar(versao="3.1", novidades=[{"data": "1/1", "titulo": "T", "texto": "X"}])
        saida = self.rodar(VERIFICAR)
        linha = next(linha for linha in saida.linhas if linha.startswith("ok 1 "))
        self.assertEqual(linha, 'ok 1 {"versao":"3.1","novidades":[{"data":"1/1","titulo":"T","texto":"X"}],'
                         '"total":3,"faltam":3,"bytes":1020,"instalado":false,"launcher_novo":null,'
                         '"online":false}')

    def test_cache_e_forcar(self):
        manifesto = self.publicar()
        self.instalar()
        self.assertEqual(self.rodar(VERIFICAR).ok(1)["faltam"], 0)
        entradas = self.estado()["arquivos"]
        self.assertEqual(set(entradas), {"otclient.exe", "dados/mapa.otbm", "dados/itens.otb"})

        # Same size and time, other content: the cache vouches for it unless forced.
        mapa = os.path.join(self.jogo, "dados", "mapa.otbm")
        tempos = os.stat(mapa)
        with open(mapa, "wb") as arquivo:
            arquivo.write(b"z" * 1000)
        os.utime(mapa, ns=(tempos.st_atime_ns, tempos.st_mtime_ns))
        self.assertEqual(self.rodar(VERIFICAR).ok(1)["faltam"], 0)
        saida = self.rodar(FORCAR, "jogar")
        self.assertEqual((saida.ok(1)["faltam"], saida.ok(1)["bytes"]), (1, 1000))
        self.assertEqual(saida.erro(2), "Atualize o jogo antes de jogar.")
        # The old entry of the changed file stays as it was.
        self.assertEqual(self.estado()["arquivos"]["dados/mapa.otbm"], entradas["dados/mapa.otbm"])
        self.assertEqual(manifesto["arquivos"][1]["p"], "dados/mapa.otbm")

    def test_pasta_no_lugar_de_arquivo_e_tamanho_errado(self):
        self.publicar()
        os.makedirs(os.path.join(self.jogo, "dados", "mapa.otbm"))
        with open(os.path.join(self.jogo, "dados", "itens.otb"), "wb") as arquivo:
            arquivo.write(b"i" * 9)
        with open(os.path.join(self.jogo, "otclient.exe"), "wb") as arquivo:
            arquivo.write(b"#!/bin/sh\n")
        resumo = self.rodar(FORCAR).ok(1)
        self.assertEqual((resumo["faltam"], resumo["bytes"], resumo["instalado"]), (2, 1010, True))

    def test_servidor_do_jogo(self):
        ouvinte = socket.socket()
        ouvinte.bind(("127.0.0.1", 0))
        ouvinte.listen()
        self.addCleanup(ouvinte.close)
        fechada = socket.socket()
        fechada.bind(("127.0.0.1", 0))
        porta_fechada = fechada.getsockname()[1]
        fechada.close()
        casos = [(("127.0.0.1", ouvinte.getsockname()[1]), True),
                 (("127.0.0.1", porta_fechada), False),
                 (("nao-existe.invalid", 7171), False)]
        for servidor, online in casos:
            with self.subTest(servidor=servidor):
                self.publicar(servidor=servidor)
                self.assertEqual(self.rodar(VERIFICAR).ok(1)["online"], online)

    def test_segundo_verificar_encontra_o_launcher_ocupado(self):
        self.publicar()
        self.servidor.regras([{"caminho": MANIFESTO, "pausa_antes_ms": 1500, "vezes": 1}])
        saida = self.rodar("&" + VERIFICAR, "inicio", VERIFICAR, 'salvar_site {"site":"x"}', "jogar")
        # Either check may reach the busy flag first; the other is refused.
        primeiro, segundo = (1, 3) if saida.tem_ok(1) else (3, 1)
        self.assertEqual(saida.ok(primeiro)["total"], 3)
        self.assertEqual(saida.erro(segundo), "O launcher já está trabalhando, espere terminar.")
        self.assertEqual(saida.erro(4), "O launcher já está trabalhando, espere terminar.")
        self.assertEqual(saida.erro(5), "Espere o launcher terminar.")
        # The refused salvar_site left the settings file alone.
        with open(os.path.join(self.launcher, "launcher.json")) as arquivo:
            self.assertEqual(json.load(arquivo)["site"], self.servidor.endereco)
        self.assertEqual(saida.status, 0)


if __name__ == "__main__":
    unittest.main()
