"""The driver's side of the contract beyond plain streaming, under Wine:
camera protocol 2 (one write code for every instance, RGB24 rows bottom-up),
the driver's control value and flag reaching the phone, the driver holding
the frame-slot mutex, the driver lost and started again mid-stream (in
section mode this time), and a format the driver asks for mid-stream."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, check_test_rows, field, win_path  # noqa: E402

TONE_HZ = 550

with WineCase("driver_paths") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--mode", "device", "--protocol", "2", "--open", "640x480", "--format", "0",
                      "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.beacon_phone("Paths Phone", TONE_HZ)
    host = case.host()
    case.open_instance(host)
    vcam.expect(r"camera-open index=0 word=100 instance=0", 10, "the engine opened the camera device")
    phone.expect(r"engine-connected", 30, "the engine connected to the phone")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")

    # Protocol 2: every write on the one code (lumox-vcam reports any other),
    # RGB24 bottom-up once the first reply has told the engine so.
    write = vcam.expect(r"frame index=0 slot=-1 bytes=921600 .*height=-480", 15,
                        "bottom-up RGB pictures arrive on the protocol-2 write code")
    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone, r"frame index=0 slot=-1", section=False)

    # The driver's control value and flag go to the phone (codes 4 and 2);
    # the flag as a truth value.
    vcam.send("value 7")
    phone.expect(r"control-event 4 7$", 10, "the driver's control value reached the phone")
    vcam.send("flag 5")
    phone.expect(r"control-event 2 1$", 10, "the driver's control flag reached the phone as 1")

    # The driver holds the frame-slot mutex past the engine's 1000 ms: the
    # output thread's ticks give up meanwhile, and pictures come again after.
    vcam.send("lock 1500")
    vcam.expect(r"locked index=0", 10)
    vcam.expect(r"unlocked index=0", 10)
    vcam.skip_seen()
    vcam.expect(r"frame index=0 slot=-1", 10, "pictures come again once the driver lets the mutex go")

    # The driver goes away mid-stream and comes back in section mode (YUY2):
    # the engine opens its link anew and streams into the section.
    vcam.stop()
    vcam = case.vcam(["--open", "1280x720", "--format", "1", "--wav", win_path(wav), "--no-audio-lines"])
    vcam.expect(r"attached index=0 value=1", 30, "the engine attached to the new driver's section")
    frame = vcam.expect(r"frame index=0 slot=[01] ", 20, "pictures reach the new driver's section")
    check(field(frame, "format") == 1, "in YUY2: " + frame)
    # The engine asks the phone for its format anew (1280 x 720, the size
    # the camera is open at): the rows are checked on a picture of that
    # stream, which fills the camera, a few frames after the switch.
    phone.expect(r"encoding 1280 720 ", 30, "the phone streams at the camera's size")
    vcam.skip_seen()
    for _ in range(5):
        vcam.expect(r"frame index=0 slot=[01] ", 10, "pictures go on reaching the new driver's section")
    png = case.path("restarted.png")
    vcam.send("snapshot " + win_path(png))
    vcam.expect(r"png index=0", 10)
    check_test_rows(png, 1280, 720)

    # The host picks 1280 x 720 from the menu: the engine lists that size at
    # 30 and 60.06 a second in the section (under the frame-slot mutex).
    host.send("format 0 4")
    phone.expect(r"format-request 1280 720", 15, "the host's choice is asked of the phone")
    vcam.send("formats")
    listed = vcam.expect(r"formats index=0 ", 10)
    check(listed.endswith("count=2 list=1280x720@30.000,1280x720@60.060"),
          "the host's choice is the section's format list: " + listed)

    # The application opens the camera at another size and format mid-stream:
    # the engine follows and asks the phone for that size.
    vcam.send("open 1280 720 0 30")
    frame = vcam.expect(r"frame index=0 slot=[01] bytes=2764800 ", 15, "1280 x 720 RGB pictures arrive")
    check(field(frame, "width") == 1280 and field(frame, "height") == 720, "at 1280 x 720: " + frame)

    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
    vcam.expect(r"attached index=0 value=0", 10, "the engine detached from the section")
