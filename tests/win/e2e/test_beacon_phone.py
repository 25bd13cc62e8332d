"""A phone found by its beacons streams video and sound: lumox-phone (Linux)
in a namespace of its own beacons over a veth pair; engine.dll, under a
wineserver on the other end, finds it through Winsock, connects, decodes the
H.264 pictures into the camera section at the opened 640 x 480 RGB and
writes the Opus tone to the microphone device through the relay driver."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check_stream, win_path  # noqa: E402

TONE_HZ = 1000

with WineCase("beacon_phone") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.beacon_phone("Beacon Phone", TONE_HZ)
    host = case.host()
    case.open_instance(host)
    host.expect_ever(r"phone 0 \d+ \S+ Beacon Phone", 30, "the phone found by its beacons is listed")
    phone.expect(r"engine-connected", 30, "the engine connected to the phone")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")
    phone.expect(r"format-request 640 480", 10, "the opened camera size was requested")

    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone, r"frame index=0 .*width=640 height=480 format=0")

    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
