"""Device-call mode: with no camera section, engine.dll writes every decoded
picture to the camera device with DeviceIoControl (640 x 480 RGB, 921,600
bytes a call), through the relay driver to lumox-vcam."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, field, win_path  # noqa: E402

TONE_HZ = 660

with WineCase("device_call") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--mode", "device", "--open", "640x480", "--format", "0", "--wav", win_path(wav),
                      "--no-audio-lines"])
    phone = case.beacon_phone("Device Call Phone", TONE_HZ)
    host = case.host()
    case.open_instance(host)
    vcam.expect(r"camera-open index=0", 10, "the engine opened the camera device")
    phone.expect(r"engine-connected", 30, "the engine connected to the phone")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")

    mark = vcam.mark()
    write = vcam.expect(r"frame index=0 slot=-1 bytes=921600", 15, "whole RGB pictures arrive as device writes")
    check(field(write, "width") == 640 and field(write, "height") == 480, "at 640 x 480: " + write)
    vcam.rewind(mark)
    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone, r"frame index=0 slot=-1", section=False)

    mark = vcam.mark()
    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
    vcam.expect(r"camera-close index=0", 10, "the engine closed the camera")
    vcam.rewind(mark)
    vcam.expect(r"handle-close device=LumoxV0", 10, "the driver saw the camera handle close")
