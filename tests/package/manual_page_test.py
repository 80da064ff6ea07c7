# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the manual page docs/velmora.1 against the program: every option that `velmora --help`
prints has its entry in OPTIONS and no entry names an option the program lacks; groff and man
render the page without a warning.

Run by CTest; VELMORA_SOURCE_DIR names the tree and VELMORA_EXECUTABLE the program.
"""

import os
import re
import shutil
import subprocess
import unittest

SOURCE = os.environ["VELMORA_SOURCE_DIR"]
EXECUTABLE = os.environ["VELMORA_EXECUTABLE"]
MANUAL = os.path.join(SOURCE, "docs", "velmora.1")


def help_options():
    """The long options of --help's option list: its lines that start with two spaces and --."""
    text = subprocess.run([EXECUTABLE, "--help"], capture_output=True, text=True, check=True,
                          timeout=60).stdout
    return set(re.findall(r"^  --([a-z][a-z0-9-]*)", text, re.M))


def manual_options(text):
    """The options that have an entry in the page's OPTIONS section: the tag line after each .TP,
    its first \\-\\-name."""
    section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", text, re.M | re.S)
    assert section, "no OPTIONS section"
    tags = re.findall(r"^\.TP\n(.*)$", section.group(1), re.M)
    options = set()
    for tag in tags:
        found = re.search(r"\\-\\-([a-z][a-z0-9\\-]*)", tag)
        assert found, "an entry without an option: " + tag
        options.add(found.group(1).replace("\\-", "-"))
    return options


class ManualPage(unittest.TestCase):
    def test_every_option_of_help_is_in_the_manual_and_the_other_way_round(self):
        with open(MANUAL, encoding="utf-8") as f:
            documented = manual_options(f.read())
        printed = help_options()
        self.assertGreater(len(printed), 20)
        missing = sorted(printed - documented)
        extra = sorted(documented - printed)
        self.assertEqual((missing, extra), ([], []),
                         "first list: in --help but not in docs/velmora.1's OPTIONS; second: "
                         "in the manual but not in --help")

    def test_its_header_names_the_release(self):
        with open(MANUAL, encoding="utf-8") as f:
            header = [line for line in f if line.startswith(".TH ")]
        self.assertEqual(len(header), 1)
        self.assertIn('"velmora %s"' % os.environ["VELMORA_VERSION"], header[0])

    def test_groff_and_man_render_it_without_a_warning(self):
        result = subprocess.run(["groff", "-ww", "-z", "-man", MANUAL], capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        if shutil.which("man"):
            env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
            result = subprocess.run(["man", "--warnings", "-l", MANUAL], capture_output=True,
                                    text=True, env=env)
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            self.assertIn("velmora - turn a live camera picture into a shadow play", result.stdout)


if __name__ == "__main__":
    unittest.main()
