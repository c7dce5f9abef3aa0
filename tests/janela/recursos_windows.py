"""Compiles the Windows resource script with mingw-w64 windres and reads the
compiled resources back: icon group 32512 with its six PNG images, the
application manifest and the version block with its exact strings."""
import os
import struct
import subprocess
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
EN_US = 1033


def ler_id(dados, pos):
    if struct.unpack_from("<H", dados, pos)[0] == 0xFFFF:
        return struct.unpack_from("<H", dados, pos + 2)[0], pos + 4
    fim = pos
    while struct.unpack_from("<H", dados, fim)[0] != 0:
        fim += 2
    return dados[pos:fim].decode("utf-16-le"), fim + 2


def recursos(dados):
    pos, achados = 0, {}
    while pos + 8 <= len(dados):
        tamanho, cabecalho = struct.unpack_from("<II", dados, pos)
        tipo, p = ler_id(dados, pos + 8)
        nome, p = ler_id(dados, p)
        p = (p + 3) & ~3
        _, _, idioma = struct.unpack_from("<IHH", dados, p)
        conteudo = dados[pos + cabecalho:pos + cabecalho + tamanho]
        if tamanho:
            achados[(tipo, nome)] = (idioma, conteudo)
        pos = (pos + cabecalho + tamanho + 3) & ~3
    return achados


def utf16(texto):
    return texto.encode("utf-16-le")


def main():
    windres, script, icones, saida = sys.argv[1:5]
    # The host C preprocessor serves: the script uses no Windows headers.
    subprocess.run([windres, "--preprocessor=cpp", "--preprocessor-arg=-xc", "--preprocessor-arg=-DRC_INVOKED",
                    "--include-dir", icones, "--include-dir", os.path.dirname(script),
                    "-i", script, "-O", "res", "-o", saida], check=True)
    achados = recursos(open(saida, "rb").read())
    falhas = []

    def conferir(condicao, texto):
        if not condicao:
            falhas.append(texto)

    for chave, (idioma, _) in achados.items():
        conferir(idioma == EN_US, f"resource {chave} is in language {idioma}")

    idioma, grupo = achados.get((RT_GROUP_ICON, 32512), (None, b""))
    conferir(grupo, "no icon group 32512")
    if grupo:
        _, tipo, quantos = struct.unpack_from("<HHH", grupo, 0)
        lados = []
        for i in range(quantos):
            largura, altura, _, _, _, bits, _, ident = struct.unpack_from("<BBBBHHIH", grupo, 6 + 14 * i)
            conferir(bits == 32, f"icon image {i} has {bits} bits per pixel")
            png = achados.get((RT_ICON, ident), (None, b""))[1]
            conferir(png[:8] == b"\x89PNG\r\n\x1a\n", f"icon image {i} is not stored as PNG")
            lado = struct.unpack(">I", png[16:20])[0] if png else 0
            conferir(png[25:26] == b"\x06", f"icon image {i} has no alpha channel")
            conferir((largura, altura) == ((0, 0) if lado == 256 else (lado, lado)),
                     f"icon image {i}: entry {largura}x{altura} for a {lado}-pixel PNG")
            lados.append(lado)
        conferir(tipo == 1 and lados == [16, 24, 32, 48, 64, 256], f"icon sizes {lados}")

    manifesto = achados.get((RT_MANIFEST, 1), (None, b""))[1].decode("utf-8", "replace")
    for parte in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"', 'type="win32"',
                  'processorArchitecture="*"', 'publicKeyToken="6595b64144ccf1df"', 'language="*"'):
        conferir(parte in manifesto, f"manifest lacks {parte}")
    for ausente in ("dpiAware", "requestedExecutionLevel", "supportedOS"):
        conferir(ausente not in manifesto, f"manifest declares {ausente}")

    versao = achados.get((RT_VERSION, 1), (None, b""))[1]
    conferir(versao, "no version block 1")
    if versao:
        inicio = versao.find(struct.pack("<I", 0xFEEF04BD))
        campos = struct.unpack_from("<13I", versao, inicio)
        _, _, fv_ms, fv_ls, pv_ms, pv_ls, mascara, flags, so, tipo, subtipo, data_ms, data_ls = campos
        conferir((fv_ms, fv_ls, pv_ms, pv_ls) == (0x10000, 0x10000, 0x10000, 0x10000), "version is not 1.0.1.0")
        conferir((mascara, flags, so, tipo, subtipo, data_ms, data_ls) == (0x3F, 0, 0x40004, 1, 0, 0, 0),
                 "fixed version part")
        conferir(utf16("000004b0\0") in versao, "no string table 000004b0")
        textos = {"CompanyName": "Pellomar Tirvo", "FileDescription": "Pellomar", "FileVersion": "1.0.1",
                  "ProductName": "Pellomar", "ProductVersion": "1.0.1"}
        for chave, valor in textos.items():
            conferir(utf16(chave + "\0") in versao, f"no string {chave}")
            pos = versao.find(utf16(chave + "\0")) + len(utf16(chave + "\0"))
            pos = (pos + 3) & ~3
            conferir(versao[pos:pos + len(utf16(valor + "\0"))] == utf16(valor + "\0"), f"{chave} is not {valor}")
        strings = versao.count(utf16("Pellomar"))
        conferir(strings == 3, f"{strings} strings hold Pellomar (expected 3)")
        traducao = versao.find(utf16("Translation\0"))
        pos = (traducao + len(utf16("Translation\0")) + 3) & ~3
        conferir(versao[pos:pos + 4] == struct.pack("<HH", 0x0000, 0x04B0), "translation is not 0x0000 0x04B0")

    for falha in falhas:
        print("FAIL:", falha)
    print(f"{len(achados)} resources read back, {len(falhas)} failures")
    return 1 if falhas else 0


if __name__ == "__main__":
    sys.exit(main())
