"""The update run end to end: pellomar-comandos against a real site."""

import json
import os
import shutil
import subprocess
import time
import unittest

from apoio import COMANDOS, Caso

VERIFICAR = 'verificar {"forcar":false}'
OCUPADO = "O launcher já está trabalhando, espere terminar."


def objeto(digest):
    return f"/baixar/cliente/objetos/{digest[:2]}/{digest}"


def progressos(saida):
    return [json.loads(payload) for nome, payload in saida.eventos
            if nome == "progresso" and json.loads(payload)["fase"] == "baixando"]


class Atualizar(Caso):
    def setUp(self):
        super().setUp()
        self.apontar_site()

    def ler_jogo(self, relativo):
        with open(os.path.join(self.jogo, relativo), "rb") as arquivo:
            return arquivo.read()

    def test_instala_depois_remove_o_que_saiu_do_manifesto(self):
        self.escrever_cliente({"otclient.exe": b"exe" * 1000, "data/things.dat": b"\x00\x01" * 5000,
                               "data/sai.txt": b"vai sair", "vazio.txt": b""})
        manifesto = self.publicar(versao="1.0")
        saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR)
        self.assertIsNone(saida.ok(2))
        self.assertEqual(saida.ok(3)["faltam"], 0)
        self.assertEqual(self.ler_jogo("data/things.dat"), b"\x00\x01" * 5000)
        eventos = progressos(saida)
        total = sum(a["t"] for a in manifesto["arquivos"])
        self.assertEqual(eventos[0]["feitos"], 0)
        self.assertEqual(eventos[-1], {"fase": "baixando", "feitos": 4, "total": 4,
                                       "bytes": total, "bytes_total": total})
        self.assertEqual(self.estado()["versao"], "1.0")

        # Version 2 drops one file and changes another.
        os.remove(os.path.join(self.cliente, "data/sai.txt"))
        self.escrever_cliente({"otclient.exe": b"novo"})
        self.publicar(versao="2.0")
        saida = self.rodar(VERIFICAR, "atualizar")
        self.assertIsNone(saida.ok(2))
        self.assertEqual(progressos(saida)[-1]["total"], 1)
        self.assertEqual(self.ler_jogo("otclient.exe"), b"novo")
        self.assertFalse(os.path.exists(os.path.join(self.jogo, "data/sai.txt")))
        estado = self.estado()
        self.assertEqual(estado["versao"], "2.0")
        self.assertEqual(sorted(estado["arquivos"]), ["data/things.dat", "otclient.exe", "vazio.txt"])

    def test_o_programa_do_jogo_instalado_roda(self):
        # Only the manifest's program gets the run bit, and jogar starts it.
        marca = os.path.join(self.pasta, "marca")
        self.escrever_cliente({"bin/cliente": f'#!/bin/sh\npwd > "{marca}"\n'.encode(),
                               "otclient.exe": b"dados", "data/things.dat": b"\x00"})
        self.publicar(executavel="bin/cliente")
        saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR, "jogar")
        self.assertIsNone(saida.ok(4))
        for relativo, modo in (("bin/cliente", 0o700), ("otclient.exe", 0), ("data/things.dat", 0)):
            with self.subTest(relativo):
                self.assertEqual(os.stat(os.path.join(self.jogo, relativo)).st_mode & 0o111, modo & 0o111)
        for _ in range(50):
            if os.path.exists(marca) and os.path.getsize(marca):
                break
            time.sleep(0.1)
        with open(marca) as arquivo:
            self.assertEqual(arquivo.read().strip(), os.path.realpath(self.jogo))

    def test_sem_pendentes_e_sem_verificar(self):
        self.escrever_cliente({"a.txt": b"a"})
        self.publicar()
        self.instalar()
        saida = self.rodar("atualizar", VERIFICAR, "atualizar", "atualizar")
        self.assertEqual(saida.erro(1), "Confira os arquivos antes de atualizar.")
        self.assertIsNone(saida.ok(3))
        self.assertIsNone(saida.ok(4))
        zeros = {"fase": "baixando", "feitos": 0, "total": 0, "bytes": 0, "bytes_total": 0}
        self.assertEqual(progressos(saida), [zeros, zeros])

    def test_um_arquivo_ruim_e_a_nova_tentativa(self):
        self.escrever_cliente({"bom.txt": b"bom", "ruim.txt": b"conteudo do manifesto"})
        manifesto = self.publicar()
        ruim = next(a for a in manifesto["arquivos"] if a["p"] == "ruim.txt")
        self.servidor.regras([{"caminho": objeto(ruim["h"]), "corpo": "x" * ruim["t"]}])
        saida = self.rodar(VERIFICAR, "atualizar", "jogar")
        self.assertEqual(saida.erro(2), "ruim.txt: o arquivo baixado não confere com o manifesto (o site pode "
                         "estar publicando uma versão nova, tente de novo em instantes)")
        self.assertEqual(saida.erro(3), "Atualize o jogo antes de jogar.")
        self.assertEqual(self.ler_jogo("bom.txt"), b"bom")
        self.assertFalse(os.path.exists(os.path.join(self.jogo, "ruim.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.jogo, "ruim.txt.part")))
        self.assertEqual(list(self.estado()["arquivos"]), ["bom.txt"])
        self.assertEqual(self.estado()["versao"], "")

        # The site fixed: only the missing file is fetched.
        self.servidor.regras([])
        saida = self.rodar(VERIFICAR, "atualizar")
        self.assertIsNone(saida.ok(2))
        self.assertEqual(progressos(saida)[-1]["total"], 1)
        self.assertEqual(self.ler_jogo("ruim.txt"), b"conteudo do manifesto")

    def test_queda_no_meio_do_corpo_e_tentada_de_novo(self):
        self.escrever_cliente({"grande.bin": os.urandom(300_000)})
        manifesto = self.publicar()
        caminho = objeto(manifesto["arquivos"][0]["h"])
        self.servidor.regras([{"caminho": caminho, "cortar_apos": 100_000, "vezes": 3}])
        saida = self.rodar(VERIFICAR, "atualizar")
        self.assertIsNone(saida.ok(2))
        with open(os.path.join(self.cliente, "grande.bin"), "rb") as arquivo:
            self.assertEqual(self.ler_jogo("grande.bin"), arquivo.read())

    def test_um_arquivo_listado_em_varias_grafias_baixa_uma_vez(self):
        conteudo = os.urandom(4 << 20)
        self.escrever_cliente({"data/x.bin": conteudo})
        manifesto = self.publicar()
        x = manifesto["arquivos"][0]
        for grafia in ("data//x.bin", "data/x.bin", "data\\.\\x.bin"):
            manifesto["arquivos"].append(dict(x, p=grafia))
        self.publicar_bytes(json.dumps(manifesto).encode())
        saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR)
        self.assertEqual(saida.ok(1)["faltam"], 1)
        self.assertIsNone(saida.ok(2))
        self.assertEqual(saida.ok(3)["faltam"], 0)
        self.assertEqual(self.ler_jogo("data/x.bin"), conteudo)
        self.assertEqual(self.servidor.contagem(objeto(x["h"])), 1)

    def test_separador_no_fim_e_o_nome_normal(self):
        # Checked, placed and deleted as an orphan where the file really is.
        for grafia in ("d/f/", "d/f/.", "d\\f\\"):
            with self.subTest(grafia):
                shutil.rmtree(self.launcher)
                self.apontar_site()
                shutil.rmtree(self.cliente)
                self.escrever_cliente({"d/f": b"conteudo de f", "otclient.exe": b"exe"})
                manifesto = self.publicar(versao="1")
                next(a for a in manifesto["arquivos"] if a["p"] == "d/f")["p"] = grafia
                self.publicar_bytes(json.dumps(manifesto).encode())
                saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR)
                self.assertEqual(saida.ok(1)["faltam"], 2)
                self.assertIsNone(saida.ok(2))
                self.assertEqual(saida.ok(3)["faltam"], 0)
                self.assertEqual(self.ler_jogo("d/f"), b"conteudo de f")
                self.assertEqual(sorted(os.listdir(os.path.join(self.jogo, "d"))), ["f"])

                os.remove(os.path.join(self.cliente, "d/f"))
                self.publicar(versao="2")
                self.assertIsNone(self.rodar(VERIFICAR, "atualizar").ok(2))
                self.assertEqual(os.listdir(os.path.join(self.jogo, "d")), [])
                self.assertEqual(list(self.estado()["arquivos"]), ["otclient.exe"])

    def test_o_programa_ganha_o_bit_de_execucao(self):
        # However the program got into place, jogar starts it.
        marca = os.path.join(self.pasta, "marca")
        programa = f'#!/bin/sh\necho rodou > "{marca}"\n'.encode()
        casos = (
            # v1 names another program; v2 names one that v1 placed as data.
            ("bin/jogo", "bin/jogo-gl", "bin/jogo-gl"),
            # The program named in another spelling than its entry.
            ("bin/./jogo-gl", None, "bin/jogo-gl"),
            ("bin/jogo-gl", None, "bin\\jogo-gl"),
        )
        for primeiro, segundo, entrada in casos:
            with self.subTest(primeiro=primeiro, segundo=segundo, entrada=entrada):
                shutil.rmtree(self.launcher)
                self.apontar_site()
                shutil.rmtree(self.cliente)
                self.escrever_cliente({"bin/jogo": b"#!/bin/sh\n", "bin/jogo-gl": programa})
                for executavel in filter(None, (primeiro, segundo)):
                    manifesto = self.publicar(executavel=executavel)
                    next(a for a in manifesto["arquivos"] if a["p"] == "bin/jogo-gl")["p"] = entrada
                    self.publicar_bytes(json.dumps(manifesto).encode())
                    saida = self.rodar(VERIFICAR, "atualizar")
                    self.assertIsNone(saida.ok(2))
                if os.path.exists(marca):
                    os.remove(marca)
                saida = self.rodar(VERIFICAR, "jogar")
                self.assertEqual(saida.ok(1)["faltam"], 0)
                self.assertIsNone(saida.ok(2))
                for _ in range(50):
                    if os.path.exists(marca) and os.path.getsize(marca):
                        break
                    time.sleep(0.1)
                with open(marca) as arquivo:
                    self.assertEqual(arquivo.read(), "rodou\n")
                self.assertTrue(os.stat(os.path.join(self.jogo, "bin/jogo-gl")).st_mode & 0o100)

    def test_entrada_velha_de_outra_grafia_nao_vale(self):
        # v1 d/x = AAAA; v2 lists d\x and d/x = BBBB, placed once under d\x;
        # v3 d/x = AAAA again.
        self.escrever_cliente({"d/x": b"AAAA"})
        self.publicar(versao="1")
        self.assertIsNone(self.rodar(VERIFICAR, "atualizar").ok(2))
        m_v1 = self.estado()["arquivos"]["d/x"]["m"]

        self.escrever_cliente({"d/x": b"BBBB"})
        manifesto = self.publicar(versao="2")
        manifesto["arquivos"].insert(0, dict(manifesto["arquivos"][0], p="d\\x"))
        self.publicar_bytes(json.dumps(manifesto).encode())
        self.assertIsNone(self.rodar(VERIFICAR, "atualizar").ok(2))
        self.assertEqual(self.ler_jogo("d/x"), b"BBBB")
        # Both placements in one second.
        os.utime(os.path.join(self.jogo, "d/x"), (m_v1, m_v1))

        self.escrever_cliente({"d/x": b"AAAA"})
        self.publicar(versao="3")
        saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR)
        self.assertEqual(saida.ok(1)["faltam"], 1)
        self.assertIsNone(saida.ok(2))
        self.assertEqual(saida.ok(3)["faltam"], 0)
        self.assertEqual(self.ler_jogo("d/x"), b"AAAA")

    def test_arquivo_que_vira_pasta_e_pasta_que_vira_arquivo(self):
        def versao(arquivos, nome):
            shutil.rmtree(self.cliente)
            self.escrever_cliente(arquivos)
            self.publicar(versao=nome, executavel="bin/jogo")
            saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR)
            self.assertIsNone(saida.ok(2), nome)
            self.assertEqual(saida.ok(3)["faltam"], 0, nome)
            for relativo, conteudo in arquivos.items():
                self.assertEqual(self.ler_jogo(relativo), conteudo, (nome, relativo))

        jogo = {"bin/jogo": b"#!/bin/sh\n"}
        versao(dict(jogo, **{"a/b": b"arquivo b", "x/f": b"dentro de x", "y/f": b"dentro de y"}), "1")
        # a/b becomes a folder, x a file; y/f goes and leaves an empty y/.
        versao(dict(jogo, **{"a/b/c": b"dentro de b", "x": b"agora arquivo"}), "2")
        self.assertTrue(os.path.isdir(os.path.join(self.jogo, "y")))
        versao(dict(jogo, **{"a/b/c": b"dentro de b", "x": b"agora arquivo", "y": b"y arquivo"}), "3")
        self.assertEqual(sorted(self.estado()["arquivos"]), ["a/b/c", "bin/jogo", "x", "y"])

        # What the player put in the way stays, and the answer says where it is.
        with open(os.path.join(self.jogo, "z"), "wb") as arquivo:
            arquivo.write(b"do jogador")
        self.escrever_cliente({"z/w": b"novo"})
        self.publicar(versao="4", executavel="bin/jogo")
        saida = self.rodar(VERIFICAR, "atualizar")
        self.assertEqual(saida.erro(2), "não deu para colocar z/w: z está no caminho; tire de lá e tente de novo")
        self.assertEqual(self.ler_jogo("z"), b"do jogador")

    def test_nomes_ate_o_limite_do_sistema(self):
        arquivos = {"d/" + "n" * tamanho: bytes([tamanho % 256]) * 10 for tamanho in (250, 251, 255)}
        self.escrever_cliente(arquivos)
        self.publicar()
        saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR)
        self.assertIsNone(saida.ok(2))
        self.assertEqual(saida.ok(3)["faltam"], 0)
        for relativo, conteudo in arquivos.items():
            self.assertEqual(self.ler_jogo(relativo), conteudo)
        self.assertEqual(sorted(os.listdir(os.path.join(self.jogo, "d"))), sorted(n[2:] for n in arquivos))

    def test_ocupado_contra_verificar(self):
        self.escrever_cliente({"lento.bin": b"l" * 1000})
        manifesto = self.publicar()
        self.servidor.regras([{"caminho": objeto(manifesto["arquivos"][0]["h"]), "pausa_antes_ms": 1500}])
        env = dict(self.ambiente)
        processo = subprocess.Popen([COMANDOS], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        try:
            processo.stdin.write(VERIFICAR + "\n&atualizar\n")
            processo.stdin.flush()
            linhas = []
            # The first "baixando" event shows the run holds the busy flag.
            while True:
                linha = processo.stdout.readline()
                self.assertTrue(linha, linhas)
                linhas.append(linha.rstrip("\n"))
                if linha.startswith("evento progresso") and '"baixando"' in linha:
                    break
            processo.stdin.write(VERIFICAR + "\natualizar_launcher\n")
            processo.stdin.close()
            linhas += processo.stdout.read().splitlines()
            self.assertEqual(processo.wait(timeout=30), 0)
        finally:
            if processo.poll() is None:
                processo.kill()
                processo.wait()
            processo.stdout.close()
        self.assertIn("erro 3 " + json.dumps(OCUPADO, ensure_ascii=False), linhas)
        self.assertIn("erro 4 " + json.dumps(OCUPADO, ensure_ascii=False), linhas)
        self.assertIn("ok 2 null", linhas)


if __name__ == "__main__":
    unittest.main()
