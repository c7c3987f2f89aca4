#!/usr/bin/env python3
"""scripts/check-layers over small source trees: one that follows every rule, and the same tree with
one wrong include added at a time. Every header a tree includes is there, as in a tree that
builds."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = pathlib.Path(os.environ.get("VORN_CHECK_LAYERS", ROOT / "scripts" / "check-layers"))

# Every kind of include the rules allow, one file each: file -> the headers it includes, quoted
# unless written in angle brackets.
CLEAN = {
    "core/Value.h": [],
    "ssh/Tunnel.cpp": ["<core/Value.h>", "<net/if.h>"],  # the second is the C library's
    "net/Reader.cpp": ["core/Value.h"],
    "postgres/Session.cpp": ["core/Value.h"],
    "embeddings/Client.cpp": ["net/Reader.h", "core/Value.h"],
    "data/text/Clusters.cpp": ["data/text/Clusters.h", "core/Value.h"],
    "data/sql/Splitter.cpp": ["data/text/Clusters.h"],
    "data/schema/Schema.cpp": ["data/sql/Splitter.h", "data/text/Clusters.h"],
    "data/grid/Writer.cpp": ["data/schema/Schema.h", "data/sql/Splitter.h"],
    "data/plan/Plan.cpp": ["data/sql/Splitter.h"],
    "data/browse/Filter.cpp": ["data/grid/Writer.h", "data/plan/Plan.h"],
    "ai/Prompts.cpp": ["data/assistant/Prompt.h", "data/sql/Splitter.h", "net/Reader.h"],
    "app/widgets/Grid.cpp": ["app/widgets/Icons.h", "data/grid/Writer.h"],
    "app/workspace/Hub.cpp": ["app/widgets/Grid.h", "data/schema/Schema.h", "postgres/Session.h"],
    "app/browse/BrowseView.cpp": ["app/workspace/Hub.h", "<app/widgets/Grid.h>",
                                  "data/browse/Filter.h", "Beside.h", "../workspace/Places.h"],
    "app/query/QueryView.cpp": ["data/completion/Engine.h", "ai/Prompts.h"],
    "app/shell/Window.cpp": ["app/browse/BrowseView.h", "app/workspace/Hub.h",
                             "data/diagram/Layout.h"],
    "app/main.cpp": ["app/shell/Window.h", "shell/Features.h"],
}
# Headers of the system, never written into a tree: an include that opens none of the checkout's
# files is a library's.
SYSTEM = {"net/if.h"}

ORDER = "shared data folders include only those before them (text < sql < schema < grid, plan)"
# One wrong include at a time: file, the header it includes, what the check says.
WRONG = [
    ("app/workspace/Screens.cpp", "app/browse/BrowseView.h", "workspace/ includes no feature"),
    ("app/workspace/Hub.h", "data/diagram/TableKey.h", "workspace/ includes no feature's logic"),
    ("app/widgets/Sheet.cpp", "app/query/QueryView.h", "widgets/ includes no feature"),
    ("app/widgets/Sheet.cpp", "app/workspace/Hub.h", "widgets/ includes only what lies below it"),
    ("app/widgets/Sheet.cpp", "data/browse/Filter.h", "widgets/ includes no feature's logic"),
    ("app/browse/Import.cpp", "app/query/QueryView.h", "a feature may not include another feature"),
    ("app/query/Tab.cpp", "data/browse/Filter.h", "reaches another feature's logic"),
    ("app/browse/Import.cpp", "app/shell/Window.h", "only shell/ includes shell/"),
    ("data/browse/Rows.cpp", "data/vector/Recall.h", "reaches another feature's logic"),
    ("data/sql/Lexer.cpp", "data/completion/Engine.h", "reaches another feature's logic"),
    ("data/text/Words.cpp", "data/sql/Splitter.h", ORDER),
    ("data/sql/Lexer.cpp", "data/schema/Schema.h", ORDER),
    ("data/grid/Copy.cpp", "data/plan/Plan.h", ORDER),
    ("data/plan/Badge.cpp", "data/grid/Writer.h", ORDER),
    ("ai/Stream.cpp", "data/browse/Filter.h", "reaches another feature's logic"),
    ("core/Value.cpp", "data/sql/Splitter.h", "core/ may not include data/"),
    ("data/sql/Lexer.cpp", "postgres/Session.h", "data/ may not include postgres/"),
    ("postgres/Session.cpp", "app/workspace/Hub.h", "postgres/ may not include app/"),
]
# Includes that compile and once slipped through: the other include form, `..`, files check-layers
# did not read, and the tests' headers. Here the include is the whole line when it starts with #.
EVASIONS = [
    ("app/workspace/Screens.cpp", "<app/browse/BrowseView.h>", "workspace/ includes no feature"),
    ("app/query/Tab.cpp", "../browse/BrowseView.h", "a feature may not include another feature"),
    ("app/browse/Import.cpp", "app/browse/../query/QueryView.h",
     "a feature may not include another feature"),
    ("app/widgets/Sheet.cpp", "<app/widgets/../query/QueryView.h>", "widgets/ includes no feature"),
    ("app/query/resources/Embed.cpp", "app/browse/BrowseView.h",
     "a feature may not include another feature"),
    ("app/widgets/Sheet.hpp", "app/query/QueryView.h", "widgets/ includes no feature"),
    ("data/text/Words.inl", "data/sql/Splitter.h", ORDER),
    ("postgres/Session.cpp", "tests/support/TestServer.h", "postgres/ may not include tests/"),
    ("app/widgets/Grid.cpp", "../../tests/support/Widgets.h", "app/ may not include tests/"),
    ("app/browse/Import.cpp", '#include"app/shell/Window.h"', "only shell/ includes shell/"),
]


def directive(include):
    if include.startswith("#"):
        return include
    return f"#include {include}" if include.startswith("<") else f'#include "{include}"'


def written(include):
    """The name between the include's quotes or brackets."""
    return re.search(r'["<]([^">]+)[">]', directive(include)).group(1)


def write_tree(base, files):
    for name, includes in files.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f"{directive(i)}\n" for i in includes) + "#include <QString>\n")
    # The headers they include, each where the compiler finds it: a name that starts with a folder
    # of the checkout from the root, any other beside the including file.
    tops = {pathlib.PurePosixPath(n).parts[0] for n in files} | {"tests"}
    for name, includes in files.items():
        for include in includes:
            target = written(include)
            if target in SYSTEM:
                continue
            start = base if pathlib.PurePosixPath(target).parts[0] in tops else (base / name).parent
            header = pathlib.Path(os.path.normpath(start / target))
            if not header.exists():
                header.parent.mkdir(parents=True, exist_ok=True)
                header.write_text("#pragma once\n")


def check(files, *options):
    with tempfile.TemporaryDirectory() as tmp:
        write_tree(pathlib.Path(tmp), files)
        done = subprocess.run([sys.executable, SCRIPT, *options, tmp], capture_output=True,
                              text=True)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_follows_the_rules_passes(self):
        code, out = check(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "check-layers: every include points down\n")

    def test_each_wrong_include_fails_and_is_named(self):
        for name, include, why in WRONG + EVASIONS:
            with self.subTest(file=name, include=include):
                files = dict(CLEAN)
                files[name] = files.get(name, []) + [include]
                code, out = check(files)
                self.assertEqual(code, 1, out)
                self.assertEqual(out.splitlines(), [f"{name}: {why} ({written(include)})"])

    def test_sources_outside_the_known_folders_fail(self):
        files = dict(CLEAN, **{"data/Loose.cpp": [], "app/reports/Report.cpp": [],
                               "data/newfeature/Thing.cpp": []})
        code, out = check(files)
        self.assertEqual(code, 1, out)
        self.assertEqual(sorted(out.splitlines()), [
            "app/reports/Report.cpp: app/reports/ is a folder check-layers does not know",
            "data/Loose.cpp: every source of data/ lives in a folder",
            "data/newfeature/Thing.cpp: data/newfeature/ is a folder check-layers does not know",
        ])


if __name__ == "__main__":
    unittest.main()
