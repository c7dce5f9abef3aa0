#!/usr/bin/env python3
"""Static HTTP/1.1 test server with fault injection (Python standard library only).

    servidor.py --raiz FOLDER [--regras RULES.json] [--porta 0] [--certificado PEM]

Listens on 127.0.0.1 (port 0 picks a free one) and prints the port as the first
line of standard output. Files under FOLDER are served with Content-Length and
keep-alive; the query string is ignored when looking up a file. GET and HEAD.
With --certificado (certificate and key in one PEM file) it speaks https.

Faults come from rules: a JSON list of objects. The rules file is re-read on
every request (write it to a temporary name and rename it over the old one), and
POST /_controle/regras with a JSON list as body replaces the rules too (the
posted list wins until the file changes). The first rule whose path matches a
request applies:

  "caminho": "/x"            exact path, or with "prefixo": true any path starting with it
  "vezes": N                 apply only to the first N matching requests, then serve normally
  "status": 503              answer this status (any number, 600 included) with a short body
  "redirecionar": N          N hops of 302 (path?_salto=1 ... N), then the normal answer
  "gzip": "valido"|"quebrado"  send the body gzip-compressed, or as a broken gzip stream
  "corpo": "text"            body to send instead of the file
  "bruto": "text"            send these bytes (Latin-1) as the whole reply, then hang up
  "eco": true                body is the request's own header block
  "cortar_apos": N           announce the full length, send N body bytes, drop the connection
  "pausa_antes_ms": N        wait before sending the head
  "pausa_no_corpo_ms": N     wait mid-body, after "pausa_apos_bytes" bytes (default: half)
  "cabecalho_enorme": N      add about N bytes of extra header lines (1000-byte lines)
  "linha_enorme": N          add one header line of N bytes
  "cabecalhos": {"K": "v"}   extra headers
  "probabilidade": 0.3       fail this share of matching requests, with
  "falha": "503"|"queda"     a 503 answer or a connection dropped mid-body,
  "semente": 1               drawn from a random generator seeded per rule
  "falhas": {"503": 0.05, "queda": 0.02}   several kinds from one draw, each with its share

Control requests (never counted, never subject to rules):
  GET  /_controle/contagem            JSON object: path -> requests served
  GET  /_controle/contagem?caminho=/x the count of one path, as plain text
  GET  /_controle/conexoes            connections accepted so far (this one included)
  GET  /_controle/falhas              JSON object: kind of drawn fault -> times
  POST /_controle/zerar               forget the counts
  POST /_controle/regras              replace the rules (JSON list body)
"""

import argparse
import gzip
import json
import os
import random
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TRAVA = threading.Lock()
CONTAGEM = {}
CONEXOES = [0]
FALHAS = {}  # kind of drawn fault -> times
ESTADO = {"regras": [], "texto_do_arquivo": None, "postadas": None}
GERADORES = {}  # rule text -> random.Random
APLICADAS = {}  # rule text -> times applied


def carregar_regras(arquivo):
    """Current rules: the file when it changed, else the last good list."""
    with TRAVA:
        if arquivo:
            try:
                with open(arquivo, encoding="utf-8") as f:
                    texto = f.read()
            except OSError:
                texto = None
            if texto is not None and texto != ESTADO["texto_do_arquivo"]:
                try:
                    regras = json.loads(texto) if texto.strip() else []
                    ESTADO["texto_do_arquivo"] = texto
                    ESTADO["regras"] = regras
                    ESTADO["postadas"] = None
                except ValueError:
                    pass  # half-written file: keep the previous rules
        return ESTADO["postadas"] if ESTADO["postadas"] is not None else ESTADO["regras"]


def escolher_regra(regras, caminho):
    for regra in regras:
        alvo = regra.get("caminho", "")
        if caminho == alvo or (regra.get("prefixo") and caminho.startswith(alvo)):
            chave = json.dumps(regra, sort_keys=True)
            with TRAVA:
                vezes = regra.get("vezes")
                if vezes is not None and APLICADAS.get(chave, 0) >= vezes:
                    continue
                APLICADAS[chave] = APLICADAS.get(chave, 0) + 1
                gerador = GERADORES.setdefault(chave, random.Random(regra.get("semente", 0)))
                sorteio = gerador.random()
            return regra, sorteio
    return {}, 1.0


def gzip_quebrado(corpo):
    valido = gzip.compress(corpo)
    # A valid gzip header followed by bytes that are no deflate stream.
    return valido[:10] + b"\xff" * max(16, len(valido) - 10)


class Tratador(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "servidor-de-teste"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with TRAVA:
            CONEXOES[0] += 1

    def do_HEAD(self):
        self.tratar(com_corpo=False)

    def do_GET(self):
        self.tratar(com_corpo=True)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        tamanho = int(self.headers.get("Content-Length") or 0)
        dados = self.rfile.read(tamanho) if tamanho else b""
        if url.path == "/_controle/zerar":
            with TRAVA:
                CONTAGEM.clear()
            return self.responder(200, b"ok")
        if url.path == "/_controle/regras":
            try:
                regras = json.loads(dados or b"[]")
            except ValueError as erro:
                return self.responder(400, str(erro).encode())
            with TRAVA:
                ESTADO["postadas"] = regras
            return self.responder(200, b"ok")
        self.responder(405, b"method not allowed")

    def responder(self, status, corpo, cabecalhos=(), com_corpo=True):
        self.send_response(status)
        self.send_header("Content-Length", str(len(corpo)))
        for chave, valor in cabecalhos:
            self.send_header(chave, valor)
        self.end_headers()
        if com_corpo:
            self.wfile.write(corpo)

    def derrubar(self):
        self.wfile.flush()
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def tratar(self, com_corpo):
        url = urllib.parse.urlsplit(self.path)
        caminho = urllib.parse.unquote(url.path)
        consulta = urllib.parse.parse_qs(url.query)
        if caminho == "/_controle/conexoes":
            with TRAVA:
                return self.responder(200, str(CONEXOES[0]).encode())
        if caminho == "/_controle/falhas":
            with TRAVA:
                return self.responder(200, json.dumps(FALHAS).encode(), [("Content-Type", "application/json")])
        if caminho == "/_controle/contagem":
            with TRAVA:
                if "caminho" in consulta:
                    texto = str(CONTAGEM.get(consulta["caminho"][0], 0))
                    return self.responder(200, texto.encode())
                return self.responder(200, json.dumps(CONTAGEM).encode(), [("Content-Type", "application/json")])

        with TRAVA:
            CONTAGEM[caminho] = CONTAGEM.get(caminho, 0) + 1
        regra, sorteio = escolher_regra(carregar_regras(self.server.arquivo_de_regras), caminho)

        if regra.get("pausa_antes_ms"):
            time.sleep(regra["pausa_antes_ms"] / 1000)

        if "bruto" in regra:
            self.wfile.write(regra["bruto"].encode("latin-1"))
            return self.derrubar()

        cabecalhos = list(regra.get("cabecalhos", {}).items())
        if regra.get("cabecalho_enorme"):
            for i in range(0, regra["cabecalho_enorme"], 1000):
                cabecalhos.append(("X-Enchimento-%d" % i, "a" * 980))
        if regra.get("linha_enorme"):
            cabecalhos.append(("X-Linha", "b" * regra["linha_enorme"]))

        falha = None
        if "probabilidade" in regra and sorteio < regra["probabilidade"]:
            falha = str(regra.get("falha", "503"))
        for tipo, parte in regra.get("falhas", {}).items():
            if falha is None and sorteio < parte:
                falha = tipo
            sorteio -= parte
        if falha is not None:
            with TRAVA:
                FALHAS[falha] = FALHAS.get(falha, 0) + 1
        if falha == "503":
            return self.responder(503, b"falha sorteada", cabecalhos, com_corpo)

        salto = int(consulta.get("_salto", ["0"])[0])
        if salto < regra.get("redirecionar", 0):
            destino = "%s?_salto=%d" % (urllib.parse.quote(caminho), salto + 1)
            return self.responder(302, b"", cabecalhos + [("Location", destino)], com_corpo)

        if "status" in regra:
            corpo = regra.get("corpo", "status %d" % regra["status"]).encode()
            return self.responder(int(regra["status"]), corpo, cabecalhos, com_corpo)

        if regra.get("eco"):
            corpo = str(self.headers).encode()
        elif "corpo" in regra:
            corpo = regra["corpo"].encode()
        else:
            arquivo = os.path.realpath(os.path.join(self.server.raiz, caminho.lstrip("/")))
            if not arquivo.startswith(self.server.raiz + os.sep) or not os.path.isfile(arquivo):
                return self.responder(404, b"not found", cabecalhos, com_corpo)
            with open(arquivo, "rb") as f:
                corpo = f.read()

        if regra.get("gzip") == "valido":
            corpo = gzip.compress(corpo)
            cabecalhos.append(("Content-Encoding", "gzip"))
        elif regra.get("gzip") == "quebrado":
            corpo = gzip_quebrado(corpo)
            cabecalhos.append(("Content-Encoding", "gzip"))

        self.send_response(200)
        self.send_header("Content-Length", str(len(corpo)))
        for chave, valor in cabecalhos:
            self.send_header(chave, valor)
        self.end_headers()
        if not com_corpo:
            return

        cortar = regra.get("cortar_apos")
        if falha == "queda":
            cortar = len(corpo) // 2
        pausa = regra.get("pausa_no_corpo_ms")
        ponto_da_pausa = regra.get("pausa_apos_bytes", len(corpo) // 2)
        fim = len(corpo) if cortar is None else min(cortar, len(corpo))
        try:
            if pausa:
                self.wfile.write(corpo[: min(ponto_da_pausa, fim)])
                self.wfile.flush()
                time.sleep(pausa / 1000)
                self.wfile.write(corpo[min(ponto_da_pausa, fim) : fim])
            else:
                self.wfile.write(corpo[:fim])
        except OSError:
            self.close_connection = True
            return
        if cortar is not None:
            self.derrubar()


class Servidor(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up (timeouts, stopped transfers) are expected here.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    argumentos = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    argumentos.add_argument("--raiz", required=True)
    argumentos.add_argument("--regras")
    argumentos.add_argument("--porta", type=int, default=0)
    argumentos.add_argument("--certificado")
    opcoes = argumentos.parse_args()

    servidor = Servidor(("127.0.0.1", opcoes.porta), Tratador)
    servidor.raiz = os.path.realpath(opcoes.raiz)
    servidor.arquivo_de_regras = opcoes.regras
    if opcoes.certificado:
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(opcoes.certificado)
        servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    print(servidor.server_address[1], flush=True)
    try:
        servidor.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
