"""A USB arrival makes the engine look for adb phones at once: adb lists no
device when the engine starts; once its watcher waits out its 30 s poll, a
phone is plugged in (the stand-in adb.exe lists it) and a WM_DEVICECHANGE
(DBT_DEVICEARRIVAL) is sent to the engine's hidden window. The engine runs
"adb devices" again and lists the phone long before the poll would have."""
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check  # noqa: E402

# The watcher's wait between two passes without an event (AdbBridgeTiming).
POLL_S = 30.0

with WineCase("usb_arrival") as case:
    # Without a display Wine makes no window at all; its null graphics driver
    # gives the engine its hidden window with no X server.
    reg = case.start("reg", ["wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null",
                             "/f"], stdin=False)
    check(reg.wait_exit(30) == 0, "the null graphics driver is chosen")
    case.install_driver()
    case.vcam(["--open", "640x480", "--format", "0", "--no-audio-lines"])
    host = case.host(adb_devices=[])
    case.open_instance(host)
    # The hidden window is made after the first "adb devices"; the second is
    # the first pass, after which the watcher waits for its poll or an event.
    deadline = time.monotonic() + 30
    while case.adb_commands().count("adb devices") < 2 and time.monotonic() < deadline:
        time.sleep(0.1)
    check(case.adb_commands().count("adb devices") == 2, "the watcher made its first pass (%s)" % case.adb_commands())
    last_pass = time.monotonic()
    phone = case.adb_phone("Plugged Phone", 440)
    with open(os.path.join(case.path("adb"), "devices.txt"), "w") as f:
        f.write("List of devices attached\nE2E1\tdevice\n\n")
    host.send("usb-arrival")
    host.expect(r"usb-arrival window=1 sent=1", 15, "the arrival reached the engine's hidden window")
    host.expect_ever(r"phone 0 \d+ \S+ Plugged Phone \[USB\]", POLL_S, "the plugged phone is listed")
    listed_after = time.monotonic() - last_pass
    check(listed_after < POLL_S * 0.75,
          "listed %.1f s after the previous pass, before the %.0f s poll came round" % (listed_after, POLL_S))
    check("adb -s E2E1 forward tcp:4600 tcp:4697" in case.adb_commands(), "the new device's port was forwarded")
    host.send("uninit 0")
    host.send("quit")
    host.expect(r"bye", 10)
    host.wait_exit(20)
