"""Without DNS-SD (Wine has no Bonjour dnssd.dll and its dnsapi.dll lacks
DnsServiceBrowse) the engine still finds phones by beacons and through adb,
reports no failure, and streams the beacon phone's pictures and sound."""
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_e2e import WineCase, check, check_stream, win_path  # noqa: E402

TONE_HZ = 1200

with WineCase("dnssd_absent") as case:
    case.phone_network()
    case.install_driver()
    wav = case.path("microphone.wav")
    vcam = case.vcam(["--open", "640x480", "--format", "0", "--wav", win_path(wav), "--no-audio-lines"])
    beacon = case.beacon_phone("Beacon Phone", TONE_HZ)
    adb = case.adb_phone("Adb Phone", 440)
    host = case.host(adb_devices=["E2E1"])
    host.send("dnssd")
    host.expect(r"dnssd bonjour=0 dnsapi-browse=0", 10, "neither DNS-SD interface exists here")
    case.open_instance(host)
    host.expect_ever(r"phone 0 \d+ \S+ Beacon Phone", 30, "the phone found by beacons is listed")
    host.expect_ever(r"phone 0 \d+ \S+ Adb Phone \[USB\]", 30, "the phone behind adb is listed")
    host.send("select 0 43")
    beacon.expect(r"engine-connected 10\.77\.0\.1", 30, "the chosen beacon phone is connected over the veth pair")
    host.expect_ever(r"status 0 3$", 30, "the instance streams")

    check_stream(case, vcam, wav, 640, 480, TONE_HZ, beacon)
    check(not host.has(r"status 0 1$"), "no failure was reported to the host")
    host.send("failure")
    host.expect(r"failure ", 10)
    host.send("uninit 0")
    beacon.expect(r"engine-disconnected", 15, "the engine left the phone on EUninitialize")
