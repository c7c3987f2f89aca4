#!/usr/bin/env python3
"""scripts/check-layers over small source trees: one that follows every rule, and the same tree with
one wrong include added at a time."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "check-layers"

# Every kind of include the rules allow, one file each: file -> the headers it includes.
CLEAN = {
    "core/Value.h": [],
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
    "app/browse/BrowseView.cpp": ["app/workspace/Hub.h", "app/widgets/Grid.h",
                                  "data/browse/Filter.h", "Beside.h"],
    "app/query/QueryView.cpp": ["data/completion/Engine.h", "ai/Prompts.h"],
    "app/shell/Window.cpp": ["app/browse/BrowseView.h", "app/workspace/Hub.h",
                             "data/diagram/Layout.h"],
    "app/main.cpp": ["app/shell/Window.h"],
}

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


def write_tree(base, files):
    for name, includes in files.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("".join(f'#include "{i}"\n' for i in includes) + "#include <QString>\n")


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
        for name, include, why in WRONG:
            with self.subTest(file=name, include=include):
                files = dict(CLEAN)
                files[name] = files.get(name, []) + [include]
                code, out = check(files, "--enforce-hub")
                self.assertEqual(code, 1, out)
                self.assertEqual(out.splitlines(), [f"{name}: {why} ({include})"])

    def test_the_hub_rule_reports_without_failing_until_enforced(self):
        files = dict(CLEAN)
        files["app/workspace/Screens.cpp"] = ["app/browse/BrowseView.h"]
        files["app/workspace/Hub.h"] = ["data/diagram/TableKey.h"]
        code, out = check(files)
        self.assertEqual(code, 0, out)
        self.assertEqual(out.splitlines(), [
            "app/workspace/Hub.h: workspace/ includes no feature's logic (data/diagram/TableKey.h)"
            " (not enforced yet)",
            "app/workspace/Screens.cpp: workspace/ includes no feature (app/browse/BrowseView.h)"
            " (not enforced yet)",
            "check-layers: every enforced include points down; 2 hub include(s) fail once"
            " --enforce-hub is on",
        ])
        # Any other wrong include still fails, with the hub's listed after it.
        files["app/browse/Import.cpp"] = ["app/query/QueryView.h"]
        code, out = check(files)
        self.assertEqual(code, 1, out)
        self.assertEqual(out.splitlines()[0], "app/browse/Import.cpp: a feature may not include "
                         "another feature (app/query/QueryView.h)")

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
