"""Every open failure after the microphone's, under Wine: engine.dll meets a
driver whose microphone query fails, whose camera query fails, whose
microphone is not ready (section and device-call mode) or whose camera speaks
a protocol below 2. EOpen fails, the failure is recorded at its point, and
the devices that were opened are closed again."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check  # noqa: E402

CASES = [
    # (what, lumox-vcam's arguments, the open's result, the record's point,
    # the camera: not opened (None), its handle closed at the failed query
    # without a close call ("closed"), or left open for the close ("open"))
    ("microphone query fails", ["--fail-mic-query"], -2, "s:259", None),
    ("camera query fails", ["--mode", "device", "--fail-camera-query"], -4, "s:296", "closed"),
    ("section, microphone not ready", ["--mic-status", "0"], -5, "s:278", None),
    ("device-call, microphone not ready", ["--mode", "device", "--mic-status", "3"], -5, "s:318", "open"),
    ("camera protocol below 2", ["--mode", "device", "--protocol", "1"], -6, "s:302", "open"),
]

with WineCase("open_failures") as case:
    case.install_driver()
    for what, args, result, point, camera in CASES:
        # A stored record is kept over later ones of the same weight: start each case without one.
        reg = case.start("reg", ["wine", "reg", "delete", "HKCU\\Software\\Lumox\\webcam", "/v", "erd", "/f"],
                         False, case.env)
        reg.wait_exit(30)
        vcam = case.vcam(args + ["--no-audio-lines"])
        host = case.host()
        host.send("init 1")
        host.send("open")
        host.expect(r"status 0 %d$" % result, 30, "%s: the open's result %d reached the host" % (what, result))
        host.expect(r"opened 0$", 10, "%s: EOpen returned instance 0" % what)
        host.send("failure")
        record = host.expect(r"failure ", 10)
        check(record.endswith(":" + point), "%s: the failure is recorded at %s (%s)" % (what, point, record))
        vcam.expect(r"mic-open index=0 word=1 instance=0", 10, "%s: the microphone was opened" % what)
        if camera:
            vcam.expect(r"camera-open index=0 word=100 instance=0", 10, "%s: the camera was opened" % what)
        host.send("uninit 0")
        host.expect(r"ok uninit", 20)
        if camera == "open":
            vcam.expect(r"camera-close index=0 word=100 instance=0", 10, "%s: the camera was closed" % what)
        if camera:
            vcam.expect(r"handle-close device=LumoxV0", 10, "%s: the camera's handle was closed" % what)
        host.stop()
        vcam.stop()
