"""The order of the DNS-SD back ends: dnssd.dll is there but its browse
fails (no Bonjour service running), so the engine falls back to the
system's DnsServiceBrowse, which finds the phone; the engine connects."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import PHONE_IP, WineCase, check  # noqa: E402

PHONE_ID = "2e000000112233445566778899aabbcc"
CONTROL_PORT = 4699

with WineCase("dnssd_fallback") as case:
    case.phone_network()
    case.install_driver()
    case.vcam(["--open", "640x480", "--format", "0", "--no-audio-lines"])
    phone = case.phone(["--id", PHONE_ID, "--name", "Fallback Phone", "--formats", "640x480@30"],
                       in_phone_namespace=True, name="dns-phone")
    phone.expect(r"listening", 10, "lumox-phone listens in its namespace, without beacons")
    answers = [(PHONE_ID, PHONE_IP, CONTROL_PORT)]
    env = case.dnsapi_standin(answers)
    env.update(case.dnssd_standin(answers, fail_browse=True))
    host = case.host(extra_env=env)
    case.open_instance(host)
    host.expect_ever(r"phone 0 \d+ \S+ Fallback Phone", 30, "the phone is listed through the system's functions")
    host.send("select 0 43")
    phone.expect(r"engine-connected 10\.77\.0\.1", 30, "the engine connected to the resolved address")
    host.send("uninit 0")
    phone.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
    host.send("quit")
    host.expect(r"bye", 10)
    host.wait_exit(20)
    dnssd = case.standin_calls("dnssd")
    dnsapi = case.standin_calls("dnsapi")
    check(any(l.startswith("browse-failed ") for l in dnssd), "the Bonjour browse was tried first (%s)" % dnssd)
    check(not any(l.startswith("browse ") for l in dnssd), "no Bonjour browse ran")
    check(any(l.startswith("browse name=") for l in dnsapi), "the system's browse ran (%s)" % dnsapi[:4])
    check(any(l.endswith("found=1") for l in dnsapi), "the system's resolve answered the phone")
