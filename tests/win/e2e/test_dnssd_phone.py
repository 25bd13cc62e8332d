"""A phone found through the Bonjour library: with both the stand-in
dnssd.dll and the stand-in dnsapi.dll in the prefix, the engine browses,
resolves and looks the host up through dnssd.dll (replies read from its
sockets and handled by DNSServiceProcessResult), never starts the system's
browse, and streams the phone. Every reference is deallocated and no call
was one the library would refuse."""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import PHONE_IP, WineCase, check, check_stream, win_path  # noqa: E402

TONE_HZ = 1100
PHONE_ID = "2d000000112233445566778899aabbcc"
CONTROL_PORT = 4699

with WineCase("dnssd_phone") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "1", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.phone(["--id", PHONE_ID, "--name", "Bonjour Phone", "--tone", str(TONE_HZ),
                        "--formats", "1280x720@30,640x480@30"], in_phone_namespace=True, name="dnssd-phone")
    phone.expect(r"listening", 10, "lumox-phone listens in its namespace, without beacons")
    answers = [(PHONE_ID, PHONE_IP, CONTROL_PORT)]
    env = case.dnsapi_standin(answers)
    env.update(case.dnssd_standin(answers))
    host = case.host(extra_env=env)
    host.send("dnssd")
    host.expect(r"dnssd bonjour=1 dnsapi-browse=1", 10, "both DNS-SD interfaces are there")
    case.open_instance(host)
    host.expect_ever(r"phone 0 \d+ \S+ Bonjour Phone", 30, "the phone answered through dnssd.dll is listed")
    host.send("select 0 43")
    phone.expect(r"engine-connected 10\.77\.0\.1", 30, "the engine connected to the looked-up address and port")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")

    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone, r"frame index=0 .*width=640 height=480 format=1")
    check(not host.has(r"status 0 1$"), "no failure was reported to the host")
    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
    host.send("quit")
    host.expect(r"bye", 10)
    host.wait_exit(20)

    calls = case.standin_calls("dnssd")
    count = lambda pattern: sum(1 for line in calls if re.match(pattern, line))
    check(count(r"browse type=_lumoxwebcam\._tcp\.$") == 1, "the engine browsed once through dnssd.dll (%s)" % calls[:6])
    check(count(r"browse-reply name=%s$" % PHONE_ID) == 1, "the browse reply was processed")
    check(count(r"resolve-reply name=%s error=0$" % PHONE_ID) >= 1, "the resolve reply was processed")
    check(count(r"address-reply name=%s\.local\. error=0$" % PHONE_ID) >= 1, "the address reply was processed")
    check(count(r"refused") == 0, "no call the library would refuse (%s)" % [l for l in calls if "refused" in l])
    started = count(r"(browse|resolve|address) (type|name)=")
    check(count(r"deallocate$") == started, "every reference deallocated (%d of %d)" % (count(r"deallocate$"), started))
    check(not any(l.startswith("browse ") for l in case.standin_calls("dnsapi")),
          "the system's browse never started while Bonjour's runs")
