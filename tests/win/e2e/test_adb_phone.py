"""A phone through the stand-in adb.exe: engine.dll runs "adb devices" and
"adb forward" through CreateProcess with one pipe, reads the CRLF output,
reaches the phone on the forwarded loopback ports and streams it into the
camera section (640 x 480, YUY2) and the microphone."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, win_path  # noqa: E402

TONE_HZ = 880

with WineCase("adb_phone") as case:
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "1", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.adb_phone("Adb Phone", TONE_HZ)
    host = case.host(adb_devices=["E2E1"])
    case.open_instance(host)
    host.expect_ever(r"phone 0 \d+ \S+ Adb Phone \[USB\]", 30, "the phone behind adb is listed on USB")
    phone.expect(r"engine-connected 127\.0\.0\.1", 30, "the engine connected over the forwarded port")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")
    commands = case.adb_commands()
    check("adb devices" in commands, "the engine listed the adb devices (%s)" % commands)
    check("adb -s E2E1 forward tcp:4600 tcp:4697" in commands and "adb -s E2E1 forward tcp:4699 tcp:4699" in commands,
          "the engine forwarded the phone's information and control ports")

    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone, r"frame index=0 .*width=640 height=480 format=1")

    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
