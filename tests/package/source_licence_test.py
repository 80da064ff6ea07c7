# SPDX-License-Identifier: GPL-2.0-or-later
"""Checks the licence line of the source files: every C++, Python, CMake and shell file of the
tree names GPL-2.0-or-later in its first comment line, and scripts/add-spdx puts that line in
place once, after a #! line, keeping the rest of each file and its mode.

Run by CTest; VELMORA_SOURCE_DIR names the tree.
"""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["VELMORA_SOURCE_DIR"]
SCRIPT = os.path.join(SOURCE, "scripts", "add-spdx")
LICENCE = "SPDX-License-Identifier: GPL-2.0-or-later"


def tracked_files():
    listed = subprocess.run(["git", "-C", SOURCE, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    return [n for n in listed.decode().split("\0") if n and os.path.isfile(os.path.join(SOURCE, n))]


def first_comment_line(path):
    """The first line of the file that is not a #! line."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if lines and lines[0].startswith("#!"):
        lines = lines[1:]
    return lines[0] if lines else ""


class SourceFiles(unittest.TestCase):
    @unittest.skipUnless(os.path.isdir(os.path.join(SOURCE, ".git")) or
                         os.path.isfile(os.path.join(SOURCE, ".git")), "not a git work tree")
    def test_every_source_file_names_the_licence_first(self):
        missing = []
        checked = 0
        for name in tracked_files():
            path = os.path.join(SOURCE, name)
            base = os.path.basename(name)
            if base.endswith((".cpp", ".h")):
                expected = "// " + LICENCE
            elif base == "CMakeLists.txt" or base.endswith((".py", ".cmake", ".sh")):
                expected = "# " + LICENCE
            elif name.startswith("scripts/") and open(path, "rb").read(2) == b"#!":
                expected = "# " + LICENCE
            else:
                continue
            checked += 1
            if first_comment_line(path) != expected:
                missing.append(name)
        self.assertGreater(checked, 100)
        self.assertEqual(missing, [], "without the licence line (run scripts/add-spdx): " +
                         " ".join(missing))


class AddSpdx(unittest.TestCase):
    # name: (mode, text before, text after)
    FILES = {
        "src/Dib.cpp": (0o644, "// CDib: the image.\n#include \"Dib.h\"\n",
                        "// " + LICENCE + "\n// CDib: the image.\n#include \"Dib.h\"\n"),
        "src/Dib.h": (0o644, "#pragma once\n", "// " + LICENCE + "\n#pragma once\n"),
        "tool.py": (0o755, "#!/usr/bin/env python3\n\"\"\"Draws.\"\"\"\n",
                    "#!/usr/bin/env python3\n# " + LICENCE + "\n\"\"\"Draws.\"\"\"\n"),
        "CMakeLists.txt": (0o644, "add_subdirectory(src)\n",
                           "# " + LICENCE + "\nadd_subdirectory(src)\n"),
        "res/Embed.cmake": (0o644, "", "# " + LICENCE + "\n"),
        "scripts/run": (0o755, "#!/bin/bash\necho run\n",
                        "#!/bin/bash\n# " + LICENCE + "\necho run\n"),
        "notes.txt": (0o644, "// not a source\n", "// not a source\n"),
        "build/Generated.cpp": (0o644, "int x;\n", "int x;\n"),
    }

    def run_script(self, root, *args):
        return subprocess.run([sys.executable, SCRIPT, "--root", root, *args],
                              capture_output=True, text=True)

    def test_the_line_goes_in_once_after_any_shebang_and_the_rest_stays(self):
        with tempfile.TemporaryDirectory() as root:
            for name, (mode, before, _) in self.FILES.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(before)
                os.chmod(path, mode)

            self.assertEqual(self.run_script(root, "--check").returncode, 1)
            for run in range(2):
                result = self.run_script(root)
                self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(self.run_script(root, "--check").returncode, 0)

            for name, (mode, _, after) in self.FILES.items():
                with self.subTest(name):
                    path = os.path.join(root, name)
                    with open(path) as f:
                        self.assertEqual(f.read(), after)
                    self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode)
            self.assertEqual(sorted(os.listdir(os.path.join(root, "src"))), ["Dib.cpp", "Dib.h"])


if __name__ == "__main__":
    unittest.main()
