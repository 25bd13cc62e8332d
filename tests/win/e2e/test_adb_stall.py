"""An adb.exe that keeps its output open without ending: EUninitialize still
returns (the engine's reads of the pipe wait a bounded time), and the stalled
adb.exe is ended, so no process of it is left in this case's prefix."""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check  # noqa: E402


def stalled_adb_processes(prefix):
    """Process ids of adb.exe stand-ins running in this Wine prefix."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if b"adb.exe" in cmdline.lower() and ("WINEPREFIX=" + prefix).encode() in environ:
            found.append(int(entry))
    return found


def wait_until(condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.1)
    return True


with WineCase("adb_stall") as case:
    host = case.host(adb_devices=["E2E1"])
    adb_dir = case.path("adb")
    open(os.path.join(adb_dir, "stall"), "w").close()
    prefix = case.env["WINEPREFIX"]
    host.send("init 1")
    check(wait_until(lambda: os.path.exists(os.path.join(adb_dir, "stall.started")), 60),
          "the engine ran adb devices and the stand-in stalled")
    check(wait_until(lambda: stalled_adb_processes(prefix), 10), "the stalled adb.exe is seen running")
    host.send("uninit 0")
    host.expect(r"ok uninit$", 30, "EUninitialize returned while adb.exe kept its output open")
    check(wait_until(lambda: not stalled_adb_processes(prefix), 10), "the stalled adb.exe was ended")
