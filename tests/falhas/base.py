"""What the fault suite shares: a temporary home for the launcher, a client
published on the test site (tests/site/servidor.py on 127.0.0.1), runs of
pellomar-comandos, and the checks that nothing was lost.

Each part is a script that prints its figure as its last line."""

import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

AQUI = os.path.dirname(os.path.abspath(__file__))
RAIZ = os.path.normpath(os.path.join(AQUI, "..", ".."))
sys.path.insert(0, os.path.join(RAIZ, "tests", "site"))

import publicar  # noqa: E402

SEMENTE = publicar.ler_chave()
MANIFESTO = "/baixar/cliente/manifesto.bin"
VERIFICAR = 'verificar {"forcar":false}'
FORCAR = 'verificar {"forcar":true}'
ATUALIZAR = "atualizar"


def binario():
    caminho = os.environ.get("PELLOMAR_COMANDOS") or os.path.join(
        RAIZ, "build", "ferramentas", "pellomar-comandos")
    if not os.access(caminho, os.X_OK):
        sys.exit(f"pellomar-comandos não encontrado em {caminho} (build/ ou PELLOMAR_COMANDOS)")
    return caminho


def sha256(caminho):
    return publicar.sha256(caminho)


class Saida:
    """The lines of one run of pellomar-comandos, by input line number."""

    def __init__(self, texto, status):
        self.texto = texto
        self.status = status
        self.respostas = {}
        self.eventos = []
        for linha in texto.splitlines():
            tipo, _, resto = linha.partition(" ")
            if tipo in ("ok", "erro"):
                numero, _, valor = resto.partition(" ")
                self.respostas[int(numero)] = (tipo, json.loads(valor))
            elif tipo == "evento":
                self.eventos.append(resto)

    def ok(self, numero):
        tipo, valor = self.respostas.get(numero, ("nada", None))
        if tipo != "ok":
            raise Falha(f"linha {numero}: esperava ok, veio {tipo} {valor!r}\n{self.texto}")
        return valor

    def erro(self, numero):
        tipo, valor = self.respostas.get(numero, ("nada", None))
        if tipo != "erro":
            raise Falha(f"linha {numero}: esperava erro, veio {tipo} {valor!r}")
        return valor


class Falha(Exception):
    pass


class Sessao:
    """One pellomar-comandos kept open: a command in, its reply out, so that
    the site can change between two commands."""

    def __init__(self, comandos, ambiente):
        self.processo = subprocess.Popen([comandos], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, env=ambiente, text=True)
        self.numero = 0

    def enviar(self, linha):
        """("ok" or "erro", value) of the reply; events are skipped."""
        self.numero += 1
        self.processo.stdin.write(linha + "\n")
        self.processo.stdin.flush()
        while True:
            resposta = self.processo.stdout.readline()
            if not resposta:
                self.processo.wait()
                raise Falha(f"pellomar-comandos terminou ({self.processo.returncode}) em {linha!r}:\n"
                            + self.processo.stderr.read()[-4000:])
            tipo, _, resto = resposta.rstrip("\n").partition(" ")
            numero, _, valor = resto.partition(" ")
            if tipo in ("ok", "erro") and int(numero) == self.numero:
                return tipo, json.loads(valor)

    def fechar(self):
        self.processo.stdin.close()
        self.processo.stdout.read()
        erros = self.processo.stderr.read()
        if self.processo.wait() != 0 or "ERROR: AddressSanitizer" in erros or "runtime error:" in erros:
            raise Falha(f"pellomar-comandos terminou com {self.processo.returncode}:\n{erros[-4000:]}")


class Servidor:
    """tests/site/servidor.py serving `raiz`; faults through `regras`."""

    def __init__(self, raiz):
        self.processo = subprocess.Popen(
            [sys.executable, os.path.join(RAIZ, "tests", "site", "servidor.py"), "--raiz", raiz],
            stdout=subprocess.PIPE, text=True)
        self.porta = int(self.processo.stdout.readline())
        self.endereco = f"http://127.0.0.1:{self.porta}"

    def _post(self, caminho, dados=b""):
        pedido = urllib.request.Request(self.endereco + caminho, data=dados, method="POST")
        urllib.request.urlopen(pedido, timeout=10).read()

    def regras(self, lista):
        self._post("/_controle/regras", json.dumps(lista).encode())

    def contagem(self):
        with urllib.request.urlopen(self.endereco + "/_controle/contagem", timeout=10) as r:
            return json.load(r)

    def falhas(self):
        """Faults drawn so far, by kind (the rules' "falhas")."""
        with urllib.request.urlopen(self.endereco + "/_controle/falhas", timeout=10) as r:
            return json.load(r)

    def parar(self):
        self.processo.kill()
        self.processo.wait()
        self.processo.stdout.close()


class Casa:
    """A temporary home: the launcher's data folder, a client, a site."""

    def __init__(self, prefixo="pellomar-falhas-", pasta=None):
        self.pasta = pasta or tempfile.mkdtemp(prefix=prefixo)
        self.dados = os.path.join(self.pasta, "dados")
        self.cliente = os.path.join(self.pasta, "cliente")
        self.raiz = os.path.join(self.pasta, "site")
        self.tmp = os.path.join(self.pasta, "tmp")
        for pasta in (self.dados, self.cliente, self.raiz, self.tmp):
            os.makedirs(pasta, exist_ok=True)
        self.launcher = os.path.join(self.dados, "br.pellomar.launcher")
        self.jogo = os.path.join(self.launcher, "jogo")
        self.estado_json = os.path.join(self.launcher, "estado.json")
        # Files the launcher must never touch, next to everything it does.
        for sentinela in (os.path.join(self.pasta, "fora.txt"),
                          os.path.join(self.dados, "fora.txt"),
                          os.path.join(self.launcher, "fora.txt")):
            os.makedirs(os.path.dirname(sentinela), exist_ok=True)
            with open(sentinela, "w") as arquivo:
                arquivo.write("não mexa\n")
        self.servidor = Servidor(self.raiz)
        self.comandos = binario()
        self.ambiente = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.pasta,
            "XDG_DATA_HOME": self.dados,
            "TMPDIR": self.tmp,
            "PELLOMAR_SONDAGEM_MS": "200",
            "PELLOMAR_ESPERA_MS": "10",
            "PELLOMAR_TEMPO_LEITURA_MS": "2000",
            "PELLOMAR_TEMPO_CABECALHO_MS": "2000",
            "PELLOMAR_PAUSA_PROGRESSO_MS": "150",
        }
        for chave in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if chave in os.environ:
                self.ambiente[chave] = os.environ[chave]
        self.apontar_site()

    def fechar(self):
        self.servidor.parar()
        if os.path.ismount(self.dados):  # the disk-full part's tmpfs
            subprocess.run(["umount", "-l", self.dados])
        shutil.rmtree(self.pasta, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *erro):
        self.fechar()

    def apontar_site(self, endereco=None):
        publicar.apontar_site(self.launcher, endereco or self.servidor.endereco)

    # ---- the client and the site ----

    def escrever_cliente(self, arquivos):
        publicar.escrever_pasta(self.cliente, arquivos)

    def publicar(self, **opcoes):
        self.manifesto = publicar.publicar(self.cliente, self.raiz, SEMENTE, **opcoes)
        return self.manifesto

    def publicar_bytes(self, mensagem, semente=SEMENTE):
        publicar.gravar_manifesto(self.raiz, mensagem, semente)

    def publicar_json(self, manifesto, semente=SEMENTE):
        self.publicar_bytes(json.dumps(manifesto).encode(), semente)

    # ---- runs ----

    def rodar(self, *linhas, tempo=300, ambiente=None):
        entrada = "".join(linha + "\n" for linha in linhas)
        feito = subprocess.run([self.comandos], input=entrada, capture_output=True, text=True,
                               env=dict(self.ambiente, **(ambiente or {})), timeout=tempo)
        if feito.returncode != 0 or "ERROR: AddressSanitizer" in feito.stderr \
                or "runtime error:" in feito.stderr:
            raise Falha(f"pellomar-comandos terminou com {feito.returncode}:\n{feito.stderr[-4000:]}")
        return Saida(feito.stdout, feito.returncode)

    def iniciar(self, *linhas):
        """A run that the caller kills; its output is dropped."""
        processo = subprocess.Popen([self.comandos], stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=self.ambiente)
        processo.stdin.write("".join(linha + "\n" for linha in linhas).encode())
        processo.stdin.close()
        return processo

    def sessao(self, ambiente=None):
        return Sessao(self.comandos, dict(self.ambiente, **(ambiente or {})))

    def atualizar_tudo(self):
        """verificar, atualizar, then a full check that finds nothing missing."""
        saida = self.rodar(VERIFICAR, ATUALIZAR, FORCAR)
        saida.ok(1)
        saida.ok(2)
        resumo = saida.ok(3)
        if resumo["faltam"] != 0:
            raise Falha(f"depois de atualizar ainda faltam {resumo['faltam']}")
        return resumo

    # ---- what must hold ----

    def ler_estado(self):
        """estado.json, which must always be a complete file; None when absent."""
        if not os.path.exists(self.estado_json):
            return None
        with open(self.estado_json, "rb") as arquivo:
            dados = arquivo.read()
        try:
            estado = json.loads(dados)
        except ValueError as erro:
            raise Falha(f"estado.json ilegível ({len(dados)} bytes): {erro}")
        if not isinstance(estado, dict) or not isinstance(estado.get("arquivos", {}), dict):
            raise Falha(f"estado.json com outra forma: {dados[:200]!r}")
        return estado

    def conferir_cache(self):
        """An entry that the check would trust must describe the file's content."""
        estado = self.ler_estado() or {}
        for relativo, local in estado.get("arquivos", {}).items():
            caminho = os.path.join(self.jogo, relativo)
            try:
                info = os.stat(caminho)
            except OSError:
                continue
            if info.st_size == local["t"] and int(info.st_mtime) == local["m"] \
                    and sha256(caminho) != local["h"]:
                raise Falha(f"estado.json confia em {relativo}, cujo conteúdo é outro")

    def conferir_jogo(self, manifesto=None):
        """(files checked, list of files lost or corrupt, leftover .part files)."""
        manifesto = manifesto or self.manifesto
        perdidos = []
        for arquivo in manifesto["arquivos"]:
            caminho = os.path.join(self.jogo, arquivo["p"])
            if not os.path.isfile(caminho) or os.path.getsize(caminho) != arquivo["t"] \
                    or sha256(caminho) != arquivo["h"]:
                perdidos.append(arquivo["p"])
        partes = []
        for raiz, _, nomes in os.walk(self.jogo):
            partes += [os.path.join(raiz, n) for n in nomes if n.endswith(".part")]
        return len(manifesto["arquivos"]), perdidos, partes

    def foto(self, tambem=()):
        """Everything outside the game folder, the launcher's cache and the site."""
        proprios = {self.estado_json, os.path.join(self.launcher, "estado.tmp")}
        proprios.update(tambem)
        retrato = {}
        for raiz, pastas, nomes in os.walk(self.pasta):
            if raiz == self.launcher and "jogo" in pastas:
                pastas.remove("jogo")
            if raiz == self.pasta and "site" in pastas:
                pastas.remove("site")  # the tests' own to change
            for nome in nomes + pastas:
                caminho = os.path.join(raiz, nome)
                if caminho in proprios:
                    continue
                info = os.lstat(caminho)
                if os.path.isdir(caminho):
                    retrato[caminho] = (info.st_mode,)  # its own files tell what changed
                else:
                    retrato[caminho] = (info.st_mode, info.st_size, info.st_mtime_ns)
        return retrato

    def comparar_foto(self, antes, tambem=()):
        depois = self.foto(tambem)
        mudados = sorted(k for k in set(antes) | set(depois) if antes.get(k) != depois.get(k))
        if mudados:
            raise Falha("arquivos fora da pasta do jogo mudaram: " + ", ".join(mudados[:10]))


def cliente_aleatorio(semente, pequenos, grandes, tamanho_pequeno=65536,
                      tamanho_grande=(2 << 20, 6 << 20)):
    """relative path -> bytes: many small files in folders, a few of several MiB."""
    gerador = random.Random(semente)
    arquivos = {}
    for i in range(pequenos):
        pasta = f"dados/{i % 17:02d}/{i % 5}"
        tamanho = 0 if i % 97 == 0 else gerador.randint(1, tamanho_pequeno)
        arquivos[f"{pasta}/arq{i:05d}.bin"] = gerador.randbytes(tamanho)
    for i in range(grandes):
        arquivos[f"grandes/pacote{i}.dat"] = gerador.randbytes(gerador.randint(*tamanho_grande))
    arquivos["otclient.exe"] = b"MZ" + gerador.randbytes(1000)
    return arquivos


def agora():
    return time.monotonic()
