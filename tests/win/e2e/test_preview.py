"""The preview under Xvfb with Mesa's software OpenGL: the active instance's
pictures of a streaming phone reach the host's Direct3D 9 render target
(SetSize, GetBackBufferNoRef, Render on the host's thread), with the
phone's colour bars and frame counter, while the camera and microphone get
the stream as well."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, check_test_picture, win_path  # noqa: E402

TONE_HZ = 600

with WineCase("preview") as case:
    case.display()
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.beacon_phone("Preview Phone", TONE_HZ)
    host = case.host()
    case.open_instance(host)
    host.send("active 0")
    phone.expect(r"engine-connected", 30, "the engine connected to the phone")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")
    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone)

    host.send("preview-size 640 480")
    host.expect(r"preview-size 0$", 20, "SetSize succeeded")
    ppm = case.path("preview.ppm")
    numbers = []
    for _ in range(2):
        host.send("preview-run 20")
        line = host.expect(r"preview-run ", 60)
        check(line == "preview-run 20 0", "every GetBackBufferNoRef and Render call succeeded (%s)" % line)
        host.send("preview-save " + win_path(ppm))
        host.expect(r"preview-saved 640 480", 20, "the render target was read back")
        numbers.append(check_test_picture(ppm, 640, 480))
    check(numbers[1] > numbers[0], "the preview's frame counter moved on (%d, then %d)" % tuple(numbers))
    host.send("preview-destroy")
    host.expect(r"ok preview-destroy", 20)
    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
