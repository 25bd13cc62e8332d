"""Runs one shared GoogleTest executable under Wine against the relay driver.

The shared output tests (frame writer, device link, audio output) start
lumox-vcam.exe themselves (VcamProcess) and reach it as engine.dll reaches a
real driver: SetupAPI, CreateFileW and DeviceIoControl through the relay
driver, and the named section, mutex and event. The relay serves one pipe per
wineserver, so each such test has a namespace, a prefix and a wineserver of
its own (wine_e2e.WineCase), with the relay driver installed for four
instances.

    relay_gtest.py NAME PROGRAM.exe [gtest arguments]
"""
import os
import subprocess
import sys

from wine_e2e import Failure, WineCase, check, log

INSTANCES = 4
# Below the CTest time-out of these tests (300 s).
TIME_LIMIT = 240


def main():
    if len(sys.argv) < 3:
        raise SystemExit("usage: relay_gtest.py NAME PROGRAM.exe [arguments]")
    name, program, arguments = sys.argv[1], sys.argv[2], sys.argv[3:]
    with WineCase(name) as case:
        case.install_driver(INSTANCES)
        env = dict(case.env)
        log("running %s under Wine" % os.path.basename(program))
        # Ended here, before CTest's own time-out would end this script and
        # leave the Wine processes behind: the case's exit ends them all.
        try:
            status = subprocess.call(["wine", program] + arguments, env=env, stdin=subprocess.DEVNULL,
                                     timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end within %d s" % (os.path.basename(program), TIME_LIMIT))
        check(status == 0, "%s passed under Wine (exit %d)" % (os.path.basename(program), status))


if __name__ == "__main__":
    main()
