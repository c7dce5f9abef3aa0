"""Packs PNG images into one .ico file, each image stored as PNG."""
import struct
import sys


def lado_do_png(dados):
    if dados[:8] != b"\x89PNG\r\n\x1a\n" or dados[12:16] != b"IHDR":
        raise SystemExit("not a PNG file")
    largura, altura = struct.unpack(">II", dados[16:24])
    if largura != altura:
        raise SystemExit("icon images must be square")
    return largura


def main():
    saida, entradas = sys.argv[1], sys.argv[2:]
    imagens = [open(caminho, "rb").read() for caminho in entradas]
    cabecalho = struct.pack("<HHH", 0, 1, len(imagens))
    diretorio = b""
    deslocamento = 6 + 16 * len(imagens)
    for dados in imagens:
        lado = lado_do_png(dados)
        byte_do_lado = 0 if lado >= 256 else lado  # 256 is written as 0
        diretorio += struct.pack("<BBBBHHII", byte_do_lado, byte_do_lado, 0, 0, 1, 32,
                                 len(dados), deslocamento)
        deslocamento += len(dados)
    with open(saida, "wb") as arquivo:
        arquivo.write(cabecalho + diretorio + b"".join(imagens))


if __name__ == "__main__":
    main()
