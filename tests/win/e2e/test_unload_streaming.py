"""EUninitialize and FreeLibrary while a phone streams: the phone sees the
engine leave, the driver sees the microphone and section released and the
device handle closed, the DLL unloads, no thread of the engine is left in
the host process, and the host exits cleanly."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, win_path  # noqa: E402

TONE_HZ = 500

with WineCase("unload_streaming") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.beacon_phone("Unload Phone", TONE_HZ)
    host = case.host()
    host.send("threads")
    baseline = int(host.expect(r"threads ", 10).split()[1])
    case.open_instance(host)
    phone.expect(r"engine-connected", 30, "the engine connected to the phone")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")
    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone)
    host.send("threads")
    streaming = int(host.expect(r"threads ", 10).split()[1])
    check(streaming > baseline, "the engine runs threads of its own (%d, %d before)" % (streaming, baseline))

    mark = vcam.mark()
    host.send("uninit 0")
    host.expect(r"ok uninit", 20, "EUninitialize returned while streaming")
    phone.expect(r"engine-disconnected", 15, "the phone saw the engine leave")
    vcam.expect(r"attached index=0 value=0", 10, "the engine detached from the section")
    vcam.rewind(mark)
    vcam.expect(r"mic-close index=0", 10, "the engine closed the microphone")
    vcam.rewind(mark)
    vcam.expect(r"handle-close device=ROOT\\LumoxA0", 10, "the driver saw the device handle close")

    host.send("unload")
    host.expect(r"unloaded 1", 20, "FreeLibrary unloaded engine.dll")
    host.send("threads")
    after = int(host.expect(r"threads ", 10).split()[1])
    check(after <= baseline, "no thread was left behind (%d, %d before EInitialize)" % (after, baseline))
    vcam.skip_seen()
    check(vcam.wait_for(r"frame index=0", 2) is None, "no picture reaches the camera any more")
    host.send("quit")
    host.expect(r"bye", 10)
    check(host.wait_exit(20) == 0, "the host exited cleanly")
