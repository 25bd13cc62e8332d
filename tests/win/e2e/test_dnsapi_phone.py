"""A phone found only through the system's DNS-SD service functions: the
stand-in dnsapi.dll (Wine's lacks DnsServiceBrowse) answers the engine's
browse and resolves on its own threads with a phone that does not beacon;
the engine connects over the veth pair and streams it. Every record list and
instance the stand-in handed out is freed, every query is cancelled or done,
and no request was one the system would refuse."""
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import PHONE_IP, WineCase, check, check_stream, win_path  # noqa: E402

TONE_HZ = 1000
PHONE_ID = "2c000000112233445566778899aabbcc"
CONTROL_PORT = 4699

with WineCase("dnsapi_phone") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    phone = case.phone(["--id", PHONE_ID, "--name", "Dns Phone", "--tone", str(TONE_HZ),
                        "--formats", "1280x720@30,640x480@30"], in_phone_namespace=True, name="dns-phone")
    phone.expect(r"listening", 10, "lumox-phone listens in its namespace, without beacons")
    env = case.dnsapi_standin([(PHONE_ID, PHONE_IP, CONTROL_PORT)])
    host = case.host(extra_env=env)
    host.send("dnssd")
    host.expect(r"dnssd bonjour=0 dnsapi-browse=1", 10, "the stand-in's DnsServiceBrowse is what the host finds")
    case.open_instance(host)
    host.expect_ever(r"phone 0 \d+ \S+ Dns Phone", 30, "the phone answered by DnsServiceResolve is listed")
    host.send("select 0 43")
    phone.expect(r"engine-connected 10\.77\.0\.1", 30, "the engine connected to the resolved address and port")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")

    check_stream(case, vcam, wav, 640, 480, TONE_HZ, phone)
    check(not host.has(r"status 0 1$"), "no failure was reported to the host")
    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
    host.send("quit")
    host.expect(r"bye", 10)
    host.wait_exit(20)

    calls = case.standin_calls("dnsapi")
    count = lambda pattern: sum(1 for line in calls if re.match(pattern, line))
    check(count(r"browse name=_lumoxwebcam\._tcp\.local$") >= 1, "the engine browsed for the service (%s)" % calls[:5])
    check(count(r"resolve name=%s\._lumoxwebcam\._tcp\.local$" % PHONE_ID) >= 1, "the engine resolved the instance")
    check(count(r"refused") == 0, "no request the system would refuse (%s)" % [l for l in calls if "refused" in l])
    answers, freed = count(r"browse-answer"), count(r"free-records$")
    check(answers >= 1 and freed == answers, "every browse answer's records freed (%d of %d)" % (freed, answers))
    found, instances = count(r"resolve-answer .* found=1"), count(r"free-instance$")
    check(found >= 1 and instances == found, "every resolved instance freed (%d of %d)" % (instances, found))
    check(count(r"browse-cancel$") == count(r"browse name="), "every browse cancelled when discovery stopped")
