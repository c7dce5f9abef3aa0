#!/usr/bin/python3
"""Publishes a game client folder as an update site.

Writes <site>/baixar/cliente/manifesto.bin (64-byte Ed25519 signature, then
the manifest's JSON) and every file of the client as an object named by its
SHA-256 under <site>/baixar/cliente/objetos/<first two hex digits>/<digest>.
Used by the integration tests and the demo; needs Debian's python3-nacl.
"""

import argparse
import hashlib
import json
import os
import shutil
import sys

import nacl.signing

AQUI = os.path.dirname(os.path.abspath(__file__))
CHAVE_DE_TESTE = os.path.join(AQUI, "..", "dados", "chave-de-teste.secreta")



def escrever_pasta(pasta, arquivos):
    """Writes a client folder: arquivos maps a relative path to bytes."""
    for relativo, conteudo in arquivos.items():
        caminho = os.path.join(pasta, relativo)
        os.makedirs(os.path.dirname(caminho), exist_ok=True)
        with open(caminho, "wb") as arquivo:
            arquivo.write(conteudo)


def apontar_site(pasta_do_launcher, endereco):
    """launcher.json naming a site, as salvar_site writes it."""
    os.makedirs(pasta_do_launcher, exist_ok=True)
    with open(os.path.join(pasta_do_launcher, "launcher.json"), "w") as arquivo:
        json.dump({"site": endereco}, arquivo)

def ler_chave(caminho=None):
    """The 32-byte seed, written as 64 hex characters in a file."""
    with open(caminho or CHAVE_DE_TESTE, encoding="ascii") as arquivo:
        return bytes.fromhex(arquivo.read().strip())


def assinar(mensagem, semente):
    """manifesto.bin: the detached signature followed by the signed bytes."""
    assinado = nacl.signing.SigningKey(semente).sign(mensagem)
    return assinado.signature + mensagem


def chave_publica(semente):
    return nacl.signing.SigningKey(semente).verify_key.encode().hex()


def sha256(caminho):
    resumo = hashlib.sha256()
    with open(caminho, "rb") as arquivo:
        for bloco in iter(lambda: arquivo.read(1 << 20), b""):
            resumo.update(bloco)
    return resumo.hexdigest()


def arquivos_do_cliente(pasta):
    """(relative path with "/", size, digest) of every file, sorted by path."""
    lista = []
    for raiz, pastas, nomes in os.walk(pasta):
        pastas.sort()
        for nome in sorted(nomes):
            caminho = os.path.join(raiz, nome)
            relativo = os.path.relpath(caminho, pasta).replace(os.sep, "/")
            lista.append((relativo, os.path.getsize(caminho), sha256(caminho)))
    return sorted(lista)


def gravar_manifesto(site, mensagem, semente):
    destino = os.path.join(site, "baixar", "cliente")
    os.makedirs(destino, exist_ok=True)
    with open(os.path.join(destino, "manifesto.bin"), "wb") as arquivo:
        arquivo.write(assinar(mensagem, semente))


def gravar_objeto(site, origem, digest):
    pasta = os.path.join(site, "baixar", "cliente", "objetos", digest[:2])
    os.makedirs(pasta, exist_ok=True)
    shutil.copyfile(origem, os.path.join(pasta, digest))


def publicar(cliente, site, semente, versao="1.0", executavel="otclient.exe",
             servidor=("127.0.0.1", 7171), novidades=(), launcher=None):
    """Publishes `cliente` into `site`; returns the manifest as a dict.

    `launcher` is None or (versao, path of the installer): the installer is
    copied to <site>/baixar/<its name>.
    """
    manifesto = {
        "versao": versao,
        "executavel": executavel,
        "servidor": {"host": servidor[0], "porta": servidor[1]},
        "novidades": [dict(n) for n in novidades],
        "arquivos": [],
    }
    if launcher is not None:
        versao_launcher, instalador = launcher
        nome = os.path.basename(instalador)
        os.makedirs(os.path.join(site, "baixar"), exist_ok=True)
        shutil.copyfile(instalador, os.path.join(site, "baixar", nome))
        manifesto["launcher"] = {"versao": versao_launcher, "arquivo": nome,
                                 "sha256": sha256(instalador),
                                 "tamanho": os.path.getsize(instalador)}
    for relativo, tamanho, digest in arquivos_do_cliente(cliente):
        manifesto["arquivos"].append({"p": relativo, "t": tamanho, "h": digest})
        gravar_objeto(site, os.path.join(cliente, relativo), digest)
    mensagem = json.dumps(manifesto, ensure_ascii=False).encode("utf-8")
    gravar_manifesto(site, mensagem, semente)
    return manifesto


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cliente", help="folder of the game client")
    parser.add_argument("site", help="folder served as the site")
    parser.add_argument("--chave", help="file with the secret key seed in hex "
                        "(default: the test key)")
    parser.add_argument("--versao", default="1.0")
    parser.add_argument("--executavel", default="otclient.exe")
    parser.add_argument("--servidor", default="127.0.0.1:7171", help="host:porta")
    parser.add_argument("--novidades", help="JSON file with a list of "
                        "{data, titulo, texto}")
    parser.add_argument("--launcher", nargs=2, metavar=("VERSAO", "INSTALADOR"))
    args = parser.parse_args()

    host, _, porta = args.servidor.rpartition(":")
    novidades = []
    if args.novidades:
        with open(args.novidades, encoding="utf-8") as arquivo:
            novidades = json.load(arquivo)
    manifesto = publicar(args.cliente, args.site, ler_chave(args.chave),
                         versao=args.versao, executavel=args.executavel,
                         servidor=(host, int(porta)), novidades=novidades,
                         launcher=tuple(args.launcher) if args.launcher else None)
    print(f"{len(manifesto['arquivos'])} arquivos publicados em {args.site}")


if __name__ == "__main__":
    sys.exit(main())
