#!/usr/bin/python3
"""Checks the demo's package list without a fresh machine.

    pacotes_do_demo.py COMPILACAO

COMPILACAO is a build of the demo (scripts/demo.sh compilar). apt resolves,
as a simulation over a bare Debian (the installed packages that are essential
or required, with their dependencies), what `instalar-dependencias.sh demo`
would install. That set must hold:
- every package that the demo's build and run used: each file in the
  compiler's dependency files, each library the window program loads, the
  build's tools, the programs the launcher and demo.sh start, python3-nacl;
- no package of the test list, neither named nor pulled in.
"""

import glob
import os
import re
import subprocess
import sys

RAIZ = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INSTALADOR = os.path.join(RAIZ, "scripts", "instalar-dependencias.sh")
# What the launcher and demo.sh start beside the build's own tools.
COMANDOS = ["xdg-open", "/usr/bin/python3"]
FERRAMENTAS_NO_CACHE = ["CMAKE_COMMAND", "CMAKE_C_COMPILER", "CMAKE_CXX_COMPILER", "CMAKE_LINKER",
                        "CMAKE_AR", "CMAKE_MAKE_PROGRAM", "PKG_CONFIG_EXECUTABLE"]


def lista(qual):
    saida = subprocess.run(["bash", INSTALADOR, "--listar", qual], check=True,
                           capture_output=True, text=True).stdout
    return saida.split()


def estrofes(texto):
    for bloco in texto.split("\n\n"):
        campos = {}
        for linha in bloco.splitlines():
            m = re.match(r"([A-Za-z-]+):\s*(.*)", linha)
            if m:
                campos[m.group(1)] = m.group(2)
        if campos:
            yield bloco, campos


def base_do_debian():
    """Status file of a bare Debian taken from this machine's own."""
    with open("/var/lib/dpkg/status", encoding="utf-8") as arquivo:
        instalados = {c["Package"]: (b, c) for b, c in estrofes(arquivo.read())
                      if c.get("Status") == "install ok installed"}
    provedores = {}
    for nome, (_, campos) in instalados.items():
        for virtual in campos.get("Provides", "").split(","):
            if virtual.strip():
                provedores.setdefault(virtual.split()[0], nome)
    pilha = [n for n, (_, c) in instalados.items()
             if c.get("Essential") == "yes" or c.get("Priority") == "required"]
    base = set()
    while pilha:
        nome = pilha.pop()
        if nome in base:
            continue
        base.add(nome)
        campos = instalados[nome][1]
        for grupo in (campos.get("Pre-Depends", "") + "," + campos.get("Depends", "")).split(","):
            # The first alternative this machine has, as apt would have chosen.
            for alternativa in grupo.split("|"):
                alvo = alternativa.split()[0].split(":")[0] if alternativa.strip() else ""
                alvo = alvo if alvo in instalados else provedores.get(alvo)
                if alvo:
                    pilha.append(alvo)
                    break
    return base, "\n\n".join(instalados[n][0] for n in sorted(base)) + "\n"


def instalaria(pacotes, status):
    arquivo_status = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"pellomar-status-{os.getpid()}")
    with open(arquivo_status, "w", encoding="utf-8") as arquivo:
        arquivo.write(status)
    try:
        r = subprocess.run(["apt-get", "-s", "-o", f"Dir::State::status={arquivo_status}",
                            "install", "--no-install-recommends", *pacotes],
                           capture_output=True, text=True)
    finally:
        os.remove(arquivo_status)
    if r.returncode != 0:
        sys.exit("apt-get could not resolve the demo's list (apt-get update first?):\n" + r.stdout + r.stderr)
    return {linha.split()[1] for linha in r.stdout.splitlines() if linha.startswith("Inst ")}


def donos_de_arquivos():
    donos = {}
    for lista_de_arquivos in glob.glob("/var/lib/dpkg/info/*.list"):
        pacote = os.path.basename(lista_de_arquivos)[:-len(".list")].split(":")[0]
        with open(lista_de_arquivos, encoding="utf-8", errors="surrogateescape") as arquivo:
            for linha in arquivo:
                donos.setdefault(linha.rstrip("\n"), pacote)
    return donos


def dono(caminho, donos):
    """The package of a file, through symbolic links and the merged /usr."""
    for c in dict.fromkeys([caminho, os.path.realpath(caminho)]):
        for variante in (c, c[len("/usr"):] if c.startswith("/usr/") else "/usr" + c):
            if variante in donos:
                return donos[variante]
    return None


def usados(compilacao):
    """(file, why) pairs for everything the demo's build and run used."""
    for depfile in glob.glob(os.path.join(compilacao, "**", "*.o.d"), recursive=True):
        with open(depfile, encoding="utf-8") as arquivo:
            texto = arquivo.read().replace("\\\n", " ")
        for caminho in texto.split(":", 1)[1].split():
            if caminho.startswith("/") and not caminho.startswith((RAIZ + "/", compilacao + "/")):
                yield caminho, "compiling " + os.path.basename(depfile)[:-len(".o.d")]
    programa = os.path.join(compilacao, "host", "pellomar-launcher")
    ldd = subprocess.run(["ldd", programa], check=True, capture_output=True, text=True).stdout
    for biblioteca in re.findall(r"(/\S+) \(0x", ldd):
        yield biblioteca, "loaded by pellomar-launcher"
    with open(os.path.join(compilacao, "CMakeCache.txt"), encoding="utf-8") as arquivo:
        cache = dict(re.findall(r"^([A-Za-z_]+):[A-Z]+=(.*)$", arquivo.read(), re.M))
    for chave in FERRAMENTAS_NO_CACHE:
        yield cache[chave], "the build's " + chave
    certificados = sorted(glob.glob(os.path.join(cache["PELLOMAR_PASTA_CERTIFICADOS"], "*.crt")))
    yield certificados[0], "the root certificates built in"
    for comando in COMANDOS:
        caminho = subprocess.run(["sh", "-c", 'command -v "$1"', "sh", comando],
                                 capture_output=True, text=True).stdout.strip()
        yield caminho or comando, "started by the launcher or demo.sh"
    nacl = subprocess.run(["/usr/bin/python3", "-c", "import nacl.signing; print(nacl.signing.__file__)"],
                          check=True, capture_output=True, text=True).stdout.strip()
    yield nacl, "demo.sh's signing"


def main():
    compilacao = os.path.abspath(sys.argv[1])
    demo, testes = lista("demo"), lista("testes")
    base, status = base_do_debian()
    com_o_demo = base | instalaria(demo, status)

    falhas = [f"{p}: test-only, yet the demo's packages install it" for p in testes if p in com_o_demo]
    donos = donos_de_arquivos()
    vistos = set()
    for caminho, motivo in usados(compilacao):
        pacote = dono(caminho, donos)
        if pacote is None:
            falhas.append(f"{caminho} ({motivo}) comes from no Debian package")
        elif pacote not in com_o_demo and pacote not in vistos:
            falhas.append(f"{pacote}: needed for {caminho} ({motivo}), not installed by the demo's list")
        vistos.add(pacote)
    for falha in falhas:
        print(falha, file=sys.stderr)
    if falhas:
        return 1
    print(f"demo list: {len(demo)} packages, {len(com_o_demo - base)} with their dependencies; "
          f"they hold the {len(vistos)} packages the demo build and run used and none of the "
          f"{len(testes)} test packages")
    return 0


if __name__ == "__main__":
    sys.exit(main())
