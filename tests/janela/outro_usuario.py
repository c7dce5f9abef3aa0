"""Holds the launcher's single-instance name the way another local user could:
    outro_usuario.py NOME MODO
MODO "escuta" accepts every connection and reports what it received, "liga"
binds the name and never listens, "cheia" listens with a full queue and never
accepts. Prints "pronto" once the name is held."""

import signal
import socket
import sys

nome, modo = "\0" + sys.argv[1], sys.argv[2]
servidor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
servidor.bind(nome)
fila = []
if modo == "cheia":
    servidor.listen(0)
    while True:
        cliente = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        cliente.setblocking(False)
        try:
            cliente.connect(nome)
        except BlockingIOError:
            break
        fila.append(cliente)
elif modo == "escuta":
    servidor.listen(8)
print("pronto", flush=True)
if modo != "escuta":
    signal.pause()
while True:
    conexao, _ = servidor.accept()
    conexao.settimeout(5)
    recebido = b""
    try:
        while bloco := conexao.recv(65536):
            recebido += bloco
    except TimeoutError:
        pass
    if recebido:
        print(f"recebeu {len(recebido)} bytes: {recebido!r}", flush=True)
    conexao.close()
