"""Device scan and section mode: engine.dll finds the relay driver's devices
through SetupAPI, opens the microphone with CreateFileW, shares the camera
section, mutex and event with lumox-vcam, and feeds it the placeholder (black,
the loading animation and the text) when no phone is there."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, read_png, pixel, win_path  # noqa: E402

WIDTH, HEIGHT = 640, 360

with WineCase("section_placeholder") as case:
    case.install_driver()
    vcam = case.vcam(["--open", "%dx%d" % (WIDTH, HEIGHT), "--format", "1", "--no-audio-lines"])
    host = case.host()
    host.send("init 1")
    host.send("open")
    host.expect(r"status 0 0$", 30, "the open reported idle through the status callback")
    host.expect(r"opened 0$", 10, "EOpen returned instance 0")
    vcam.expect(r"mic-open index=0", 10, "the engine opened the microphone device it found by hardware id")
    vcam.expect(r"attached index=0 value=1", 10, "the engine attached to the camera section")
    first = vcam.expect(r"frame index=0", 10, "a placeholder frame reached the section")
    check(first.find("width=%d height=%d format=1" % (WIDTH, HEIGHT)) > 0, "at the opened size and format: " + first)
    for _ in range(3):
        vcam.expect(r"frame index=0", 5)
    png = case.path("placeholder.png")
    vcam.send("snapshot " + win_path(png))
    vcam.expect(r"png index=0", 10, "lumox-vcam wrote the camera's picture")

    width, height, rows = read_png(png)
    check((width, height) == (WIDTH, HEIGHT), "the picture is %d x %d" % (width, height))
    anim_x, anim_y, text_top = WIDTH // 2 - 66, HEIGHT // 2 - 100, HEIGHT // 2
    animation = text = stray = 0
    for y in range(HEIGHT):
        for x in range(WIDTH):
            level = max(pixel(rows, x, y))
            if anim_x <= x < anim_x + 132 and anim_y <= y < anim_y + 86:
                animation += level > 40
            elif text_top <= y < text_top + 50:
                text += level > 200
            else:
                stray += level > 24
    check(animation > 300 and text > 100 and stray == 0,
          "black with the animation and the text (animation %d text %d stray %d)" % (animation, text, stray))

    mark = vcam.mark()
    host.send("uninit 0")
    host.expect(r"ok uninit", 20)
    vcam.expect(r"attached index=0 value=0", 10, "the engine detached from the section")
    vcam.rewind(mark)
    vcam.expect(r"mic-close index=0", 10, "the engine closed the microphone")
    vcam.expect(r"handle-close device=ROOT\\LumoxA0", 10, "the driver saw the microphone handle close")
