"""The self-update end to end: pellomar-comandos downloads and starts an installer."""

import glob
import os
import stat
import time
import unittest

from apoio import Caso

VERIFICAR = 'verificar {"forcar":false}'

# Records its arguments, its folder and a variable of the launcher's environment.
INSTALADOR = """#!/bin/sh
printf '%s\\n' "$@" "$PWD" "$PELLOMAR_VARIAVEL" > "$PELLOMAR_REGISTRO.tmp"
mv "$PELLOMAR_REGISTRO.tmp" "$PELLOMAR_REGISTRO"
"""


class AtualizarLauncher(Caso):
    def setUp(self):
        super().setUp()
        self.apontar_site()
        self.registro = os.path.join(self.pasta, "registro.txt")
        self.ambiente.update(PELLOMAR_REGISTRO=self.registro, PELLOMAR_VARIAVEL="herdada")
        self.escrever_cliente({"otclient.exe": b"exe"})
        self.instalador = os.path.join(self.pasta, "Pellomar-Setup-9.0.0.exe")

    def publicar_instalador(self, conteudo):
        with open(self.instalador, "w") as arquivo:
            arquivo.write(conteudo)
        return self.publicar(launcher=("9.0.0", self.instalador))["launcher"]

    def baixados(self, info):
        """The installer's copies, each in a download folder of its own."""
        nome = "Pellomar-Setup-" + info["sha256"][:12] + ".exe"
        return glob.glob(os.path.join(self.pasta, "tmp", "pellomar-launcher-*", nome))

    def test_inicia_o_instalador_e_sai(self):
        info = self.publicar_instalador(INSTALADOR)
        saida = self.rodar(VERIFICAR, "atualizar_launcher")
        self.assertEqual(saida.ok(1)["launcher_novo"], "9.0.0")
        self.assertIn("sair 0", saida.linhas)
        self.assertEqual(saida.status, 0)
        limite = time.monotonic() + 5
        while not os.path.exists(self.registro) and time.monotonic() < limite:
            time.sleep(0.02)
        with open(self.registro) as arquivo:
            self.assertEqual(arquivo.read().splitlines(), ["/P", "/UPDATE", "/R", os.getcwd(), "herdada"])
        [baixado] = self.baixados(info)
        modo = os.lstat(baixado).st_mode
        self.assertTrue(stat.S_ISREG(modo))
        self.assertEqual(stat.S_IMODE(modo), 0o700)
        self.assertEqual(stat.S_IMODE(os.lstat(os.path.dirname(baixado)).st_mode), 0o700)

    def test_instalador_trocado_no_site(self):
        info = self.publicar_instalador(INSTALADOR)
        self.servidor.regras([{"caminho": "/baixar/" + info["arquivo"], "corpo": "#" * info["tamanho"]}])
        saida = self.rodar(VERIFICAR, "atualizar_launcher")
        self.assertEqual(saida.erro(2), "O instalador baixado não confere com o manifesto. "
                         "Tente de novo mais tarde.")
        self.assertNotIn("sair 0", saida.linhas)
        self.assertEqual(self.baixados(info), [])
        self.assertFalse(os.path.exists(self.registro))


if __name__ == "__main__":
    unittest.main()
