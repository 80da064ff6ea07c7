# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks what the Debian package and the desktop's software centres read besides the program:
the AppStream metainfo validates and names the desktop entry, the screenshots and the release;
debian/changelog's version is the build's; LICENSE and debian/copyright say GPL version 2 or
later; the bash completion completes the options and their values.

Run by CTest; VELMORA_SOURCE_DIR and VELMORA_BINARY_DIR name the trees, VELMORA_EXECUTABLE the
program and VELMORA_VERSION the build's release.
"""

import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.environ["VELMORA_SOURCE_DIR"]
BINARY = os.environ["VELMORA_BINARY_DIR"]
EXECUTABLE = os.environ["VELMORA_EXECUTABLE"]
VERSION = os.environ["VELMORA_VERSION"]
APP_ID = "org.example.Velmora"
METAINFO = os.path.join(BINARY, "res", APP_ID + ".metainfo.xml")


def deb822_paragraphs(path):
    """The paragraphs of a Debian control-style file, each a dict of its fields."""
    with open(path, encoding="utf-8") as f:
        blocks = f.read().strip().split("\n\n")
    paragraphs = []
    for block in blocks:
        fields = {}
        for line in block.splitlines():
            if line.startswith((" ", "\t")):
                fields[name] += "\n" + line.strip()
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


class Metainfo(unittest.TestCase):
    def test_it_validates_and_names_the_entry_the_screenshots_and_the_release(self):
        result = subprocess.run(["appstreamcli", "validate", "--no-net", METAINFO],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        root = ET.parse(METAINFO).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertTrue(os.path.exists(os.path.join(SOURCE, "res", APP_ID + ".desktop")))
        self.assertEqual(root.findtext("launchable[@type='desktop-id']"), APP_ID + ".desktop")
        self.assertEqual(root.findtext("provides/binary"), "velmora")
        self.assertEqual([r.get("version") for r in root.iter("release")], [VERSION])
        self.assertIsNotNone(root.find("content_rating"))
        images = [i.text for i in root.iter("image")]
        self.assertEqual(len(images), 2)
        for url in images:
            with self.subTest(url):
                self.assertTrue(url.startswith("https://velmora.example.org/"), url)
                self.assertTrue(os.path.exists(os.path.join(SOURCE, "docs",
                                                            url.rsplit("/", 1)[1])), url)


class Package(unittest.TestCase):
    def test_the_changelog_carries_the_build_version(self):
        with open(os.path.join(SOURCE, "debian", "changelog"), encoding="utf-8") as f:
            first = f.readline()
        self.assertRegex(first, r"^velmora \(%s\) " % re.escape(VERSION))

    def test_licence_and_copyright_say_gpl_2_or_later(self):
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            head = f.read(200)
        self.assertIn("GNU GENERAL PUBLIC LICENSE", head)
        self.assertIn("Version 2, June 1991", head)

        header, *paragraphs = deb822_paragraphs(os.path.join(SOURCE, "debian", "copyright"))
        self.assertEqual(header["Format"],
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        everything = [p for p in paragraphs if p.get("Files") == "*"]
        self.assertEqual(len(everything), 1)
        self.assertEqual(everything[0]["License"], "GPL-2+")
        texts = [p["License"] for p in paragraphs if "Files" not in p]
        self.assertEqual(len(texts), 1)
        self.assertTrue(texts[0].startswith("GPL-2+\n"), texts[0])
        self.assertIn("(at your option) any later version", texts[0].replace("\n", " "))


class BashCompletion(unittest.TestCase):
    def complete(self, *words, env=None):
        """What the completion offers for the last of words, typed after `velmora`."""
        script = """
            source /usr/share/bash-completion/bash_completion
            source "$VELMORA_SOURCE_DIR/res/velmora.bash-completion"
            COMP_WORDS=(velmora "$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
            COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
            _velmora velmora "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"
            printf '%s\\n' "${COMPREPLY[@]}"
        """
        environment = dict(os.environ, PATH=os.path.dirname(EXECUTABLE) + ":" + os.environ["PATH"],
                           **(env or {}))
        result = subprocess.run(["bash", "-c", script, "bash", *words], capture_output=True,
                                text=True, env=environment, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return sorted(result.stdout.split())

    def test_options_and_values_complete(self):
        cases = [
            (("--re",), ["--record", "--render"]),
            (("--show",), ["--show", "--show-overlays", "--show-scaling="]),
            (("--mode", ""), ["blue", "green", "mask", "translucent"]),
            (("--osc-a",), ["--osc-allow", "--osc-allow-quit"]),
            (("--gain-compensation=",), ["blocks", "global"]),
            (("--mode=t",), ["translucent"]),
            (("--mains", ""), ["50", "60"]),
        ]
        for words, expected in cases:
            with self.subTest(words):
                self.assertEqual(self.complete(*words), expected)

    def test_profile_names_come_from_the_program(self):
        with tempfile.TemporaryDirectory() as config:
            os.makedirs(os.path.join(config, "velmora", "profiles"))
            for name in ("hall.conf", "stage.conf"):
                open(os.path.join(config, "velmora", "profiles", name), "w").close()
            self.assertEqual(self.complete("--profile", "", env={"XDG_CONFIG_HOME": config}),
                             ["hall", "stage"])


if __name__ == "__main__":
    unittest.main()
