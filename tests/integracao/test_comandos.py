"""The quick commands and the host's own texts, through pellomar-comandos."""

import json
import os
import stat
import time
import unittest

from apoio import SITE_PADRAO, Caso

VERIFICAR = 'verificar {"forcar":false}'


class Comandos(Caso):
    def setUp(self):
        super().setUp()
        # A desktop opener that records its arguments.
        self.bin = os.path.join(self.pasta, "bin")
        os.makedirs(self.bin)
        self.aberto = os.path.join(self.pasta, "aberto.txt")
        self.script(os.path.join(self.bin, "xdg-open"),
                    f'printf "%s|\\n" "$*" >> "{self.aberto}"\n')
        self.ambiente["PATH"] = self.bin + ":" + self.ambiente["PATH"]

    def script(self, caminho, corpo):
        os.makedirs(os.path.dirname(caminho), exist_ok=True)
        with open(caminho, "w") as arquivo:
            arquivo.write("#!/bin/sh\n" + corpo)
        os.chmod(caminho, os.stat(caminho).st_mode | stat.S_IXUSR)

    def abertos(self, quantos=1):
        # The openers run on their own after the run has ended: wait for them.
        linhas = []
        for _ in range(500):
            if os.path.exists(self.aberto):
                with open(self.aberto) as arquivo:
                    linhas = arquivo.read().splitlines()
                if len(linhas) >= quantos:
                    break
            time.sleep(0.01)
        return linhas

    def test_inicio(self):
        saida = self.rodar("inicio")
        self.assertEqual(saida.linhas, [f'ok 1 {{"site":"{SITE_PADRAO}","padrao":"{SITE_PADRAO}",'
                                        '"versao":"1.0.1","instalado":false}'])
        os.makedirs(os.path.join(self.jogo, "otclient.exe"))  # a folder does not count
        self.assertFalse(self.rodar("inicio").ok(1)["instalado"])

    def test_textos_do_host(self):
        saida = self.rodar("Inicio", "verificar", 'verificar {"forcar":"sim"}', 'abrir {"alvo":1}',
                           "", 'salvar_site {"outro":"x"}', "verificar [true]")
        self.assertEqual(saida.erro(1), "Command Inicio not found")
        self.assertEqual(saida.erro(2), "command verificar missing required key forcar")
        self.assertEqual(saida.erro(3), "invalid args `forcar` for command `verificar`: "
                         'invalid type: string "sim", expected a boolean')
        self.assertEqual(saida.erro(4), "invalid args `alvo` for command `abrir`: "
                         "invalid type: integer `1`, expected a string")
        self.assertNotIn(5, saida.respostas)
        self.assertEqual(saida.erro(6), "command salvar_site missing required key site")
        self.assertTrue(saida.erro(7).startswith("invalid args `forcar` for command `verificar`: "))
        self.assertFalse(os.path.exists(os.path.join(self.launcher, "estado.json")))

    def test_abrir(self):
        self.apontar_site("http://exemplo.test/")
        saida = self.rodar('abrir {"alvo":"conta"}', 'abrir {"alvo":"site"}', 'abrir {"alvo":"pasta"}',
                           'abrir {"alvo":"Pasta"}')
        self.assertEqual([saida.ok(n) for n in (1, 2, 3)], [None, None, None])
        self.assertEqual(saida.erro(4), "destino desconhecido")
        self.assertTrue(os.path.isdir(self.jogo))
        self.assertEqual(sorted(self.abertos(3)), sorted([
            "http://exemplo.test//account/create|", "http://exemplo.test//|", self.jogo + "|"]))

    def test_abrir_pasta_tomada_por_arquivo(self):
        os.makedirs(self.launcher, exist_ok=True)
        with open(self.jogo, "w") as arquivo:
            arquivo.write("x")
        self.assertEqual(self.rodar('abrir {"alvo":"pasta"}').erro(1), "File exists (os error 17)")
        self.assertFalse(os.path.exists(self.aberto))

    def test_abrir_sem_abridor(self):
        self.ambiente["PATH"] = os.path.join(self.pasta, "vazio")
        self.assertTrue(self.rodar('abrir {"alvo":"site"}').erro(1).endswith("(os error 2)"))

    def test_jogar_antes_de_verificar(self):
        marca = os.path.join(self.pasta, "jogou.txt")
        self.script(os.path.join(self.jogo, "otclient.exe"), f'pwd > "{marca}"\n')
        saida = self.rodar("jogar", "inicio")
        self.assertEqual(saida.linhas, ["ok 1 null", "sair 0"])
        self.assertEqual(saida.status, 0)
        for _ in range(200):
            if os.path.exists(marca) and os.path.getsize(marca):
                break
            os.sched_yield()
        with open(marca) as arquivo:
            self.assertEqual(arquivo.read().strip(), self.jogo)

    def test_jogar_recusado(self):
        self.assertEqual(self.rodar("jogar").erro(1), "O jogo ainda não está instalado.")
        # A manifest that names a program outside the game folder.
        self.apontar_site()
        self.escrever_cliente({"a": b"a"})
        self.publicar(executavel="dados/../../fora")
        saida = self.rodar(VERIFICAR)
        self.assertEqual(saida.erro(1), "caminho inválido no manifesto: dados/../../fora")
        # A program that cannot be started.
        self.publicar()
        self.instalar()
        os.makedirs(self.jogo, exist_ok=True)
        with open(os.path.join(self.jogo, "otclient.exe"), "w") as arquivo:
            arquivo.write("não executável")
        self.escrever_cliente({"otclient.exe": "não executável".encode()})
        self.publicar()
        saida = self.rodar(VERIFICAR, "jogar")
        self.assertEqual(saida.ok(1)["faltam"], 0)
        self.assertTrue(saida.erro(2).startswith("Não deu para abrir o jogo: "), saida.erro(2))

    def test_salvar_site_esvazia_o_estado(self):
        self.apontar_site()
        self.escrever_cliente({"a": b"a"})
        self.publicar()
        saida = self.rodar(VERIFICAR, f'salvar_site {{"site":" {self.servidor.endereco}/ "}}',
                           "atualizar", "jogar")
        self.assertEqual(saida.ok(1)["faltam"], 1)
        self.assertEqual(saida.ok(2), self.servidor.endereco)
        if saida.respostas[3][1] != "Command atualizar not found":
            self.assertEqual(saida.erro(3), "Confira os arquivos antes de atualizar.")
        # pendentes was emptied, and jogar falls back to otclient.exe.
        self.assertEqual(saida.erro(4), "O jogo ainda não está instalado.")
        with open(os.path.join(self.launcher, "launcher.json"), "rb") as arquivo:
            self.assertEqual(arquivo.read(), json.dumps({"site": self.servidor.endereco},
                                                        separators=(",", ":")).encode())

    def test_salvar_site_sem_poder_gravar(self):
        os.makedirs(os.path.join(self.launcher, "launcher.tmp"))  # the temporary name is taken
        saida = self.rodar('salvar_site {"site":"exemplo.test"}', "inicio")
        caminho = os.path.join(self.launcher, "launcher.json")
        self.assertEqual(saida.erro(1), f"não deu para gravar {caminho}: Is a directory (os error 21)")
        self.assertEqual(saida.ok(2)["site"], SITE_PADRAO)


if __name__ == "__main__":
    unittest.main()
