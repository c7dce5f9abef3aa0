"""What the integration tests share: a published site on a real HTTP server
on 127.0.0.1, and runs of pellomar-comandos in folders of their own."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

AQUI = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.join(AQUI, "..", "site")
sys.path.insert(0, SITE)

import publicar  # noqa: E402

COMANDOS = os.environ.get("PELLOMAR_COMANDOS", "")
SITE_PADRAO = os.environ.get("PELLOMAR_SITE_PADRAO", "http://127.0.0.1:8470")
SEMENTE = publicar.ler_chave()
MANIFESTO = "/baixar/cliente/manifesto.bin"


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Servidor:
    """tests/site/servidor.py serving `raiz`; faults through `regras`."""

    def __init__(self, raiz):
        self.processo = subprocess.Popen(
            [sys.executable, os.path.join(SITE, "servidor.py"), "--raiz", raiz],
            stdout=subprocess.PIPE, text=True)
        self.porta = int(self.processo.stdout.readline())
        self.endereco = f"http://127.0.0.1:{self.porta}"

    def regras(self, lista):
        pedido = urllib.request.Request(self.endereco + "/_controle/regras",
                                        data=json.dumps(lista).encode(), method="POST")
        urllib.request.urlopen(pedido).read()

    def contagem(self, caminho=None):
        """Requests served so far: path -> count, or the count of `caminho`."""
        if caminho is None:
            with urllib.request.urlopen(self.endereco + "/_controle/contagem") as resposta:
                return json.load(resposta)
        consulta = urllib.parse.urlencode({"caminho": caminho})
        return int(urllib.request.urlopen(f"{self.endereco}/_controle/contagem?{consulta}").read())

    def parar(self):
        self.processo.kill()
        self.processo.wait()
        self.processo.stdout.close()


class Saida:
    """The lines of one run of pellomar-comandos."""

    def __init__(self, texto, status):
        self.linhas = texto.splitlines()
        self.status = status
        self.respostas = {}
        self.eventos = []
        for linha in self.linhas:
            tipo, _, resto = linha.partition(" ")
            if tipo in ("ok", "erro"):
                numero, _, valor = resto.partition(" ")
                self.respostas[int(numero)] = (tipo, json.loads(valor))
            elif tipo == "evento":
                nome, _, payload = resto.partition(" ")
                self.eventos.append((nome, payload))

    def ok(self, numero):
        tipo, valor = self.respostas[numero]
        assert tipo == "ok", f"linha {numero}: {valor}"
        return valor

    def erro(self, numero):
        tipo, valor = self.respostas[numero]
        assert tipo == "erro", f"linha {numero}: {valor}"
        return valor

    def tem_ok(self, numero):
        return self.respostas[numero][0] == "ok"


class Caso(unittest.TestCase):
    """A temporary home for the launcher, a client folder and a site."""

    def setUp(self):
        if not COMANDOS:
            self.skipTest("PELLOMAR_COMANDOS is not set")
        self.pasta = tempfile.mkdtemp(prefix="pellomar-integracao-")
        self.addCleanup(shutil.rmtree, self.pasta, True)
        self.dados = os.path.join(self.pasta, "dados")
        self.cliente = os.path.join(self.pasta, "cliente")
        self.raiz = os.path.join(self.pasta, "site")
        for pasta in (self.dados, self.cliente, self.raiz, os.path.join(self.pasta, "tmp")):
            os.makedirs(pasta)
        self.servidor = Servidor(self.raiz)
        self.addCleanup(self.servidor.parar)
        self.ambiente = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.pasta,
            "XDG_DATA_HOME": self.dados,
            "TMPDIR": os.path.join(self.pasta, "tmp"),
            "PELLOMAR_SONDAGEM_MS": "300",
            "PELLOMAR_ESPERA_MS": "10",
            "PELLOMAR_TEMPO_LEITURA_MS": "2000",
            "PELLOMAR_TEMPO_CABECALHO_MS": "2000",
        }
        self.launcher = os.path.join(self.dados, "br.pellomar.launcher")
        self.jogo = os.path.join(self.launcher, "jogo")

    def apontar_site(self, endereco=None):
        publicar.apontar_site(self.launcher, endereco or self.servidor.endereco)

    def escrever_cliente(self, arquivos):
        publicar.escrever_pasta(self.cliente, arquivos)

    def publicar(self, **opcoes):
        return publicar.publicar(self.cliente, self.raiz, SEMENTE, **opcoes)

    def publicar_bytes(self, mensagem, semente=SEMENTE):
        publicar.gravar_manifesto(self.raiz, mensagem, semente)

    def instalar(self):
        """The client copied into the game folder, as a finished update leaves it."""
        shutil.copytree(self.cliente, self.jogo, dirs_exist_ok=True)

    def rodar(self, *linhas, ambiente=None, tempo=60):
        entrada = "".join(linha + "\n" for linha in linhas)
        env = dict(self.ambiente, **(ambiente or {}))
        feito = subprocess.run([COMANDOS], input=entrada, capture_output=True, text=True,
                               env=env, timeout=tempo)
        return Saida(feito.stdout, feito.returncode)

    def estado(self):
        with open(os.path.join(self.launcher, "estado.json")) as arquivo:
            return json.load(arquivo)
