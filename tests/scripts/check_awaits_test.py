#!/usr/bin/env python3
"""scripts/check-awaits over a one-file tree per case: the shapes GCC 12 miscompiles fail and are
named by their line, the same work written as the code writes it passes."""
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = pathlib.Path(os.environ.get("VORN_CHECK_AWAITS", ROOT / "scripts" / "check-awaits"))

# Bodies of a coroutine that the check refuses, each statement by the line of its co_await.
REFUSED = [
    ("conditional argument",
     "co_await save(name.isEmpty() ? std::nullopt : std::optional(name));"),
    ("conditional over awaits", "const int n = ready ? co_await fast() : co_await slow();"),
    ("capture by copy", "co_await worker->post<Done>([worker](Token) { return worker->stop(); });"),
    ("capture by move", "co_return co_await QtConcurrent::run([rows = std::move(rows)]() mutable {\n"
                        "    return decode(std::move(rows));\n"
                        "});"),
    ("default captures", "auto a = co_await run([=] { return n; });\n"
                         "auto b = co_await run([&] { return n; });"),
    ("this", "co_await gate.run([this]() -> QCoro::Task<> { co_return; });"),
    ("lambda before the await", "const int n = combine([s](int x) { return x + s.size(); },\n"
                                "                      co_await first());"),
    ("net folder", "co_await reply->send([body] { return body; });"),
]

# Bodies that pass: the lambda or the value made in a statement of its own, and brackets that are
# no lambda.
ACCEPTED = [
    ("lambda in its own statement",
     "QFuture<int> square = QtConcurrent::run([i] { return i * i; });\n"
     "const int n = co_await square;"),
    ("no captures", "co_await QtConcurrent::run([] { return 1; });"),
    ("value worked out first", "const auto value = name.isEmpty() ? QString() : name;\n"
                               "co_await save(value);"),
    ("subscripts and bindings", "auto [rows, error] = co_await fetch(ids[0], (*table)[1]);\n"
                                "co_await tasks[index];"),
    ("attribute", "[[maybe_unused]] const int n = co_await count();"),
    ("a coroutine lambda's own await",
     "connect(this, &Sample::changed, this, [this]() -> QCoro::Task<> {\n"
     "    co_await refresh();\n"
     "});"),
    ("lambdas in the body of an if", "if (co_await ready()) {\n"
                                     "    later([s] { use(s); });\n"
                                     "    const int n = s ? 1 : 2;\n"
                                     "}"),
    ("literals and comments", 'co_await log("a ? b : c [s] { }", \'?\'); // [s] { x ? y : z }'),
    ("scope operators", "co_await ns::run(Type::value);"),
]


def check(body, folder="core"):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / folder / "Sample.cpp"
        path.parent.mkdir(parents=True)
        path.write_text("#include <QCoro/QCoroTask>\n\nQCoro::Task<int> sample() {\n" +
                        textwrap.indent(body, "    ") + "\n}\n")
        done = subprocess.run([sys.executable, SCRIPT, tmp], capture_output=True, text=True)
        return done.returncode, done.stdout, done.stderr


class CheckAwaits(unittest.TestCase):
    def test_the_shapes_gcc_12_miscompiles_fail(self):
        for name, body in REFUSED:
            with self.subTest(name):
                folder = "net" if name == "net folder" else "core"
                code, out, err = check(body, folder)
                self.assertEqual(code, 1, out + err)
                lines = out.splitlines()
                self.assertTrue(lines, err)
                # Each refused statement is named once, by the line of its await.
                awaits = [f"{folder}/Sample.cpp:{i + 4}" for i, line in
                          enumerate(body.splitlines()) if "co_await" in line]
                self.assertEqual([":".join(line.split(":")[:2]) for line in lines], awaits, out)

    def test_the_same_work_written_apart_passes(self):
        for name, body in ACCEPTED:
            with self.subTest(name):
                code, out, err = check(body)
                self.assertEqual(code, 0, out + err)
                self.assertEqual(out, "check-awaits: no conditional expression or capturing lambda "
                                      "in an awaiting statement\n")


if __name__ == "__main__":
    unittest.main()
