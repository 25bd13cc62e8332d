"""Instances 1 to 3 and the blank frame under Wine: engine.dll opens four
instances against a driver with four cameras and microphones. In device-call
mode each camera is written on its own code (0x00222010 + 4 x index; any
other is a violation lumox-vcam.exe reports) with whole placeholder frames;
in section mode, with ESetBlank, each instance's section holds the solid
green fill."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, close_to, pixel, read_png, win_path  # noqa: E402

INSTANCES = 4
# The blank fill in YUY2 (Y 6F, U 65, V 30) read back as RGB.
BLANK_YUY2_RGB = (0, 186, 56)


def open_all(case):
    host = case.host()
    host.send("init %d" % INSTANCES)
    for index in range(INSTANCES):
        host.send("open")
        host.expect(r"opened %d$" % index, 30, "EOpen returned instance %d" % index)
    for index in range(INSTANCES):
        host.expect_ever(r"status %d 0$" % index, 30, "instance %d opened" % index)
    return host


def close_all(host):
    for index in range(INSTANCES):
        host.send("uninit %d" % index)
        host.expect(r"ok uninit", 20)
    host.stop()


with WineCase("instances") as case:
    case.install_driver(INSTANCES)

    vcam = case.vcam(["--instances", str(INSTANCES), "--mode", "device", "--open", "320x240", "--format", "1",
                      "--no-audio-lines"])
    host = open_all(case)
    for index in range(INSTANCES):
        vcam.expect_ever(r"mic-open index=%d word=1 instance=%d" % (index, index), 10,
                         "microphone %d opened with its words" % index)
        vcam.expect_ever(r"camera-open index=%d word=100 instance=%d" % (index, index), 10,
                         "camera %d opened with its words" % index)
        vcam.expect_ever(r"frame index=%d slot=-1 bytes=153600 " % index, 15,
                         "camera %d receives whole YUY2 placeholder frames on its own write code" % index)
    close_all(host)
    for index in range(INSTANCES):
        vcam.expect_ever(r"camera-close index=%d word=100 instance=%d" % (index, index), 10,
                         "camera %d closed with its words" % index)
    vcam.stop()

    vcam = case.vcam(["--instances", str(INSTANCES), "--open", "320x240", "--format", "1", "--no-audio-lines"])
    host = open_all(case)
    for index in range(INSTANCES):
        vcam.expect_ever(r"attached index=%d value=1" % index, 15, "instance %d attached to its section" % index)
        vcam.expect_ever(r"frame index=%d slot=[01] " % index, 15, "the placeholder reached section %d" % index)
    vcam.skip_seen()
    mark = vcam.mark()
    host.send("blank 1")
    host.expect(r"ok blank", 10)
    def is_blank(index, png):
        vcam.send("snapshot %s %d" % (win_path(png), index))
        vcam.expect(r"png index=%d" % index, 10)
        width, height, rows = read_png(png)
        check((width, height) == (320, 240), "section %d holds a 320 x 240 picture" % index)
        return all(close_to(pixel(rows, x, y), BLANK_YUY2_RGB, 12) for x, y in ((0, 0), (319, 239), (160, 120)))

    for index in range(INSTANCES):
        vcam.rewind(mark)
        png = case.path("blank-%d.png" % index)
        vcam.expect(r"frame index=%d slot=[01] " % index, 15, "a frame reached section %d" % index)
        # A placeholder tick under way when ESetBlank returned may still land
        # one frame; the blank fill comes right after it.
        if not is_blank(index, png):
            vcam.expect(r"frame index=%d slot=[01] " % index, 15, "the blank fill reached section %d" % index)
            check(is_blank(index, png), "section %d holds the green fill" % index)
    close_all(host)
