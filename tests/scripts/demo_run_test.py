#!/usr/bin/env python3
"""scripts/demo/run leaves nothing running once the program has gone.

On a display without a session bus the keyring library would have D-Bus autolaunched a bus
(dbus-launch, dbus-daemon) and then gnome-keyring-daemon, all outliving the program; the demo starts
its own bus and keyring and stops them. A desktop's own bus is used as it is and left running.

Runs the real demo (its PostgreSQL, the built program on a private Xvfb display) and reads the
process table. Every process this test causes carries its private folder in its environment or
command line, which is how they are told apart from everything else on the machine; what the demo
starts carries the demo's own folder inside it (its TMPDIR), so what the test's display and bus start
meanwhile (Xvfb compiles its keymap again, through sh and xkbcomp, when its last client leaves) is
not counted as the demo's.
Usage: demo_run_test.py PATH-TO-PROGRAM
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO_RUN = os.path.join(ROOT, "scripts", "demo", "run")
APP = os.path.realpath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""
NEEDED = ["Xvfb", "dbus-daemon", "gnome-keyring-daemon", "/usr/lib/postgresql/15/bin/initdb"]
# The demo's database and the program's start can take long on a loaded machine.
START_TIMEOUT = 300


def missing():
    gone = [tool for tool in NEEDED if not shutil.which(tool)]
    if not os.access(APP, os.X_OK):
        gone.append(APP or "the program's path")
    return gone


def processes_marked(marker):
    """pid → short name of every process whose environment or command line holds the marker."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read()
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue  # gone meanwhile, or not ours to read
        if marker in cmdline or marker in environ:
            found[int(entry)] = comm
    return found


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return 0


def children_of(pid):
    return [int(entry) for entry in os.listdir("/proc")
            if entry.isdigit() and parent_of(int(entry)) == pid]


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return b""


def exe_of(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return ""


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


@unittest.skipIf(missing() and not os.environ.get("VORN_TEST_REQUIRE_SERVERS"),
                 f"needs {', '.join(missing())}")
class DemoRunTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(missing(), [])
        self.folder = tempfile.mkdtemp(prefix="vorn-demo-test.")
        os.chmod(self.folder, 0o755)  # the demo's database server runs as another user
        self.marker = self.folder.encode()
        self.demo_tmp = os.path.join(self.folder, "demo-run")
        os.mkdir(self.demo_tmp)
        os.chmod(self.demo_tmp, 0o755)
        self.demo_marker = self.demo_tmp.encode()
        self.keep = set()  # our own stand-ins for the desktop: not the demo's to stop
        self.log = open(os.path.join(self.folder, "run.log"), "w+")
        runtime = os.path.join(self.folder, "xdg")
        os.mkdir(runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY")}
        # No user bus at $XDG_RUNTIME_DIR/bus either: the folder is new and empty.
        self.env.update(TMPDIR=self.folder, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write,), env=self.env, stdout=self.log, stderr=self.log)
        os.close(write)
        with os.fdopen(read) as r:
            display = r.readline().strip()
        self.assertTrue(display, "Xvfb gave no display")
        self.env["DISPLAY"] = ":" + display
        self.keep.add(self.xvfb.pid)

    def tearDown(self):
        # Whatever is still marked is this test's doing: end it by its id.
        for pid in processes_marked(self.marker):
            if pid != self.xvfb.pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        self.xvfb.terminate()
        self.xvfb.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_demo_until_keyring(self):
        """Starts the demo and waits until its program runs beside a keyring; returns the run."""
        run = subprocess.Popen([DEMO_RUN, APP], env=dict(self.env, TMPDIR=self.demo_tmp),
                               stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL,
                               start_new_session=True)

        def ready():
            apps = [p for p in children_of(run.pid) if exe_of(p) == APP]
            keyring = [p for p, name in processes_marked(self.marker).items()
                       if name.startswith("gnome-keyring")]
            if run.poll() is not None:
                raise AssertionError(f"the demo ended early: {self.output()}")
            return apps[0] if apps and keyring else None

        app = wait_until(ready, START_TIMEOUT, "the program and its keyring")
        return run, app

    def quit_demo(self, run, app):
        os.kill(app, signal.SIGTERM)
        try:
            run.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.fail(f"the demo did not end: {self.output()}")

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def left_running(self):
        """What the demo started and is still there."""
        return {pid: name for pid, name in processes_marked(self.demo_marker).items()
                if pid not in self.keep}

    def test_without_a_session_bus_the_demo_stops_the_bus_and_keyring_it_needed(self):
        run, app = self.run_demo_until_keyring()
        during = processes_marked(self.marker)
        self.assertIn("dbus-daemon", during.values())
        self.quit_demo(run, app)
        self.assertEqual(self.left_running(), {}, self.output())

    def test_a_desktop_bus_is_used_and_left_alone(self):
        address = "unix:path=" + os.path.join(self.folder, "desktop-bus")
        pid_file = os.path.join(self.folder, "desktop-bus.pid")
        with open(pid_file, "w") as out:
            subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile",
                            "--address=" + address, "--print-pid=1"],
                           env=self.env, check=True, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=self.log)
        with open(pid_file) as f:
            desktop = int(f.read().split()[0])
        self.keep.add(desktop)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        run, app = self.run_demo_until_keyring()
        # The keyring the program reached was activated by the desktop's bus, not started by the
        # demo, and no second bus came up.
        # A bus starts each service from forked copies of itself (same command line, come and
        # gone): a bus of another command line would be a second one.
        buses = {command_of(p) for p, name in processes_marked(self.marker).items()
                 if name == "dbus-daemon"} - {b""}
        self.assertEqual(buses, {command_of(desktop)})
        self.quit_demo(run, app)
        self.assertTrue(os.path.exists(f"/proc/{desktop}"), "the desktop's bus was stopped")
        # What the desktop's bus started is the desktop's.
        leftover = {pid: name for pid, name in self.left_running().items()
                    if not name.startswith("gnome-keyring") and parent_of(pid) != desktop}
        self.assertEqual(leftover, {}, self.output())


if __name__ == "__main__":
    unittest.main()
