"""A phone found by its beacons streams video and sound: lumox-phone (Linux)
in a namespace of its own beacons over a veth pair; engine.dll, under a
wineserver on the other end, finds it through Winsock, connects, decodes the
H.264 pictures into the camera section at the opened 640 x 480 RGB and
writes the Opus tone to the microphone device through the relay driver."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_test_picture, read_wav, tone_frequency, win_path  # noqa: E402

TONE_HZ = 1000

with WineCase("beacon_phone") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.phone(["--id", "2b000000112233445566778899aabbcc", "--name", "Beacon Phone", "--beacon",
                        "--beacon-interval", "0.5", "--beacon-interface", "lxp0", "--tone", str(TONE_HZ),
                        "--formats", "1280x720@30,640x480@30"], in_phone_namespace=True)
    phone.expect(r"listening", 10, "lumox-phone listens in its namespace")
    host = case.host()
    host.send("init 1")
    host.send("open")
    host.expect(r"opened 0$", 30, "EOpen returned instance 0")
    host.expect(r"phone 0 \d+ \S+ Beacon Phone", 30, "the phone found by its beacons is listed")
    phone.expect(r"engine-connected", 30, "the engine connected to the phone")
    host.expect(r"status 0 3$", 30, "the instance streams")
    phone.expect(r"format-request 640 480", 10, "the opened camera size was requested")

    vcam.skip_seen()
    frame = vcam.expect(r"frame index=0 .*width=640 height=480 format=0", 15, "decoded pictures reach the section")
    png = case.path("camera.png")
    vcam.send("snapshot " + win_path(png))
    vcam.expect(r"png index=0", 10)
    first = check_test_picture(png, 640, 480)
    for _ in range(10):
        vcam.expect(r"frame index=0", 5)
    vcam.send("snapshot " + win_path(png))
    vcam.expect(r"png index=0", 10)
    second = check_test_picture(png, 640, 480)
    check(second > first, "the frame counter moved on (%d, then %d)" % (first, second))

    # A second of sound (48,000 16-bit samples), by lumox-vcam's count.
    check(vcam.wait_field(r"stats index=0", "audio_bytes", 96000, 15) is not None,
          "the microphone received a second of sound")
    samples = read_wav(wav)
    check(len(samples) >= 48000, "the microphone received at least a second of sound (%d samples)" % len(samples))
    frequency = tone_frequency(samples)
    check(abs(frequency - TONE_HZ) < TONE_HZ * 0.05, "the microphone hears the %d Hz tone (%.1f Hz)"
          % (TONE_HZ, frequency))

    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
