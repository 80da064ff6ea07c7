# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the files Velmora ships besides its executable: the icon files are what
res/make-icon.py draws, the PNGs are the hicolor sizes, the desktop entry is valid, and
`cmake --install` puts executable, entry, icons, metainfo, manual page and bash completion where
a desktop, man and bash look for them.

Run by CTest with /usr/bin/python3 (PIL); VELMORA_SOURCE_DIR and VELMORA_BINARY_DIR name the
trees.
"""

import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

SOURCE = os.environ["VELMORA_SOURCE_DIR"]
BINARY = os.environ["VELMORA_BINARY_DIR"]
RES = os.path.join(SOURCE, "res")
SIZES = (16, 32, 48, 64, 128, 256)
APP_ID = "org.example.Velmora"
DESKTOP_ENTRY = APP_ID + ".desktop"


class InstalledFiles(unittest.TestCase):
    def test_committed_icons_are_what_the_script_draws(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(RES, "make-icon.py"), "--out", out],
                           check=True)
            names = ["velmora.ico"] + ["icons/velmora-%d.png" % n for n in SIZES]
            for name in names:
                with self.subTest(name):
                    self.assertTrue(
                        filecmp.cmp(os.path.join(out, name), os.path.join(RES, name),
                                    shallow=False),
                        "%s differs from make-icon.py's drawing: run the script" % name)

    def test_theme_icons_are_square_rgba_with_transparent_corners(self):
        for n in SIZES:
            with self.subTest(n):
                with Image.open(os.path.join(RES, "icons", "velmora-%d.png" % n)) as im:
                    self.assertEqual(im.size, (n, n))
                    self.assertEqual(im.mode, "RGBA")
                    self.assertEqual(im.getpixel((0, 0))[3], 0)
                    self.assertEqual(im.getpixel((n // 2, n // 2))[3], 255)

    def test_ico_decodes_at_both_sizes(self):
        with Image.open(os.path.join(RES, "velmora.ico")) as im:
            self.assertEqual(im.ico.sizes(), {(32, 32), (16, 16)})

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-utils missing")
    def test_desktop_entry_is_valid(self):
        result = subprocess.run(["desktop-file-validate", os.path.join(RES, DESKTOP_ENTRY)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.strip(), "", "warnings: " + result.stdout)

    def test_install_puts_executable_entry_and_icons_in_place(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BINARY, "--strip", "--prefix", prefix], check=True,
                           stdout=subprocess.DEVNULL)
            executable = os.path.join(prefix, "bin", "velmora")
            self.assertTrue(os.access(executable, os.X_OK), executable)
            self.assertTrue(filecmp.cmp(
                os.path.join(prefix, "share", "applications", DESKTOP_ENTRY),
                os.path.join(RES, DESKTOP_ENTRY), shallow=False))
            for installed, source in (
                    (("share", "metainfo", APP_ID + ".metainfo.xml"),
                     os.path.join(BINARY, "res", APP_ID + ".metainfo.xml")),
                    (("share", "man", "man1", "velmora.1"),
                     os.path.join(SOURCE, "docs", "velmora.1")),
                    (("share", "bash-completion", "completions", "velmora"),
                     os.path.join(RES, "velmora.bash-completion"))):
                with self.subTest(installed[-1]):
                    self.assertTrue(filecmp.cmp(os.path.join(prefix, *installed), source,
                                                shallow=False))
            for n in SIZES:
                with self.subTest(n):
                    installed = os.path.join(prefix, "share", "icons", "hicolor",
                                             "%dx%d" % (n, n), "apps", "velmora.png")
                    self.assertTrue(filecmp.cmp(
                        installed, os.path.join(RES, "icons", "velmora-%d.png" % n),
                        shallow=False))


if __name__ == "__main__":
    unittest.main()
