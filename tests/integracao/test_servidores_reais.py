"""The check against Debian's nginx serving the published folder as plain
static files, and through tinyproxy chosen by HTTP_PROXY."""

import os
import shutil
import subprocess
import time
import unittest
import urllib.request

from apoio import Caso, porta_livre

VERIFICAR = 'verificar {"forcar":false}'


def esperar_porta(endereco, processo):
    for _ in range(100):
        if processo.poll() is not None:
            raise RuntimeError(f"{processo.args[0]} ended with {processo.returncode}")
        try:
            urllib.request.urlopen(endereco, timeout=1).close()
            return
        except urllib.error.HTTPError:
            return  # it answers
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nobody answers at {endereco}")


class ServidoresReais(Caso):
    def setUp(self):
        super().setUp()
        self.escrever_cliente({"otclient.exe": b"#!/bin/sh\n", "dados/mapa.otbm": os.urandom(300_000)})
        self.publicar(versao="9")

    def iniciar(self, argumentos, endereco):
        processo = subprocess.Popen(argumentos, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (processo.terminate(), processo.wait()))
        esperar_porta(endereco, processo)

    def conferir_e_atualizar(self, ambiente=None):
        saida = self.rodar(VERIFICAR, "atualizar", VERIFICAR, ambiente=ambiente)
        self.assertEqual((saida.ok(1)["versao"], saida.ok(1)["faltam"]), ("9", 2))
        if saida.respostas[2] == ("erro", "Command atualizar not found"):
            return
        self.assertIsNone(saida.ok(2))
        self.assertEqual(saida.ok(3)["faltam"], 0)

    def test_nginx(self):
        nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
        if nginx is None:
            self.skipTest("nginx is not installed")
        porta = porta_livre()
        prefixo = os.path.join(self.pasta, "nginx")
        os.makedirs(prefixo)
        configuracao = os.path.join(prefixo, "nginx.conf")
        with open(configuracao, "w") as arquivo:
            arquivo.write(f"""
daemon off;
worker_processes 1;
pid {prefixo}/nginx.pid;
error_log {prefixo}/erro.log;
{"user root;" if os.geteuid() == 0 else ""}
events {{ worker_connections 64; }}
http {{
  access_log {prefixo}/acesso.log;
  client_body_temp_path {prefixo}/corpo;
  proxy_temp_path {prefixo}/proxy;
  fastcgi_temp_path {prefixo}/fastcgi;
  uwsgi_temp_path {prefixo}/uwsgi;
  scgi_temp_path {prefixo}/scgi;
  default_type application/octet-stream;
  gzip on;
  server {{
    listen 127.0.0.1:{porta};
    root {self.raiz};
  }}
}}
""")
        endereco = f"http://127.0.0.1:{porta}"
        self.iniciar([nginx, "-p", prefixo, "-e", os.path.join(prefixo, "erro.log"), "-c", configuracao],
                     endereco + "/")
        self.apontar_site(endereco)
        self.conferir_e_atualizar()
        with open(os.path.join(prefixo, "acesso.log")) as arquivo:
            self.assertIn("/baixar/cliente/manifesto.bin", arquivo.read())

    def test_tinyproxy(self):
        tinyproxy = shutil.which("tinyproxy") or (
            "/usr/bin/tinyproxy" if os.path.exists("/usr/bin/tinyproxy") else None)
        if tinyproxy is None:
            self.skipTest("tinyproxy is not installed")
        porta = porta_livre()
        registro = os.path.join(self.pasta, "tinyproxy.log")
        configuracao = os.path.join(self.pasta, "tinyproxy.conf")
        with open(configuracao, "w") as arquivo:
            arquivo.write(f"Port {porta}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\n"
                          f"LogFile \"{registro}\"\nLogLevel Info\nMaxClients 20\n")
        self.iniciar([tinyproxy, "-d", "-c", configuracao], f"http://127.0.0.1:{porta}/")
        self.apontar_site()
        self.conferir_e_atualizar({"HTTP_PROXY": f"127.0.0.1:{porta}"})
        with open(registro) as arquivo:
            self.assertIn("manifesto.bin", arquivo.read())


if __name__ == "__main__":
    unittest.main()
