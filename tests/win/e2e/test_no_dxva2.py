"""No hardware decoder: Wine's DXVA2 answers GetDecoderDeviceGuids with
E_NOTIMPL, so the HEVC decoder with hardware acceleration cannot be made for
a phone that offers HEVC; the engine falls back to the H.264 software
decoder, asks the phone for H.264, reports no failure to the host and shows
the right picture."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, win_path  # noqa: E402

TONE_HZ = 750

with WineCase("no_dxva2") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.beacon_phone("Hevc Phone", TONE_HZ, ["--hevc"])
    host = case.host()
    case.open_instance(host)
    phone.expect(r"hello-sent \d+ hevc", 30, "the phone offered HEVC")
    phone.expect(r"format-request 640 480 \d+ 1$", 15, "the engine asked for H.264 (codec 1)")
    phone.expect(r"encoding 640 480 \d+ h264", 15, "the phone encodes H.264")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")

    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone)
    check(not host.has(r"status 0 1$"), "no failure was reported to the host")
    check(not phone.has(r'diagnostic-report .*"we:sd'), "no decoder failure was reported to the phone")
    host.send("failure")
    record = host.expect(r"failure ", 10)
    check(":sd" not in record, "no decoder failure was recorded (%s)" % record)
    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
