"""Support for the end-to-end tests of engine.dll under Wine.

Each test is one script that runs in a network namespace of its own (it
re-executes itself under `unshare --net --mount` when root; without root it
is skipped, exit 77), with a Wine prefix of its own (a copy of a template
prefix made once per build) and so a wineserver of its own: Winsock and the
adapter list follow the wineserver's namespace, so the server must start in
the test's namespace.

Inside, the test-only relay driver (tests/win/driver) is installed, the
Windows lumox-vcam serves it, lumox-winsession.exe hosts engine.dll, and the
Linux lumox-phone plays the phone, reached over a veth pair (beacons) or
through the stand-in adb.exe. The checks read what lumox-vcam received: its
event lines, PNG snapshots of the camera (colours, frame counter) and the WAV
of the microphone (tone frequency).

Environment (set by CTest): LUMOX_WIN_BUILD, LUMOX_LINUX_BUILD_DEFAULT (the
Linux build with lumox-phone; LUMOX_LINUX_BUILD overrides it).
"""
import array
import fcntl
import math
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import threading
import time
import zlib

SKIP = 77
# Files of a prefix that Wine only reads.
READ_ONLY_KINDS = {".dll", ".exe", ".drv", ".sys", ".acm", ".ocx", ".cpl", ".tlb", ".ax", ".ds", ".nls",
                   ".ttf", ".ttc", ".fon", ".msstyles", ".com", ".vxd", ".dll16", ".exe16", ".drv16", ".mod16"}
WIN_BUILD = os.environ.get("LUMOX_WIN_BUILD", "")
# The Linux build with lumox-phone: LUMOX_LINUX_BUILD when given, else the
# one the Windows build was configured with.
LINUX_BUILD = os.environ.get("LUMOX_LINUX_BUILD") or os.environ.get("LUMOX_LINUX_BUILD_DEFAULT", "")
NAMESPACE_MARK = "LUMOX_WIN_E2E_NAMESPACE"

# The phone's side of the veth pair.
PHONE_NETNS = "lxphone"
ENGINE_IF, PHONE_IF = "lxe0", "lxp0"
ENGINE_IP, PHONE_IP = "10.77.0.1", "10.77.0.2"
ENGINE_IP6, PHONE_IP6 = "fd77::1", "fd77::2"
# The local ports the engine forwards for its first adb device; the stand-in
# adb.exe's device is a lumox-phone listening on them.
ADB_INFO_PORT, ADB_CONTROL_PORT = 4600, 4699

# The phone's test picture: seven bars (75%) over the upper two thirds, the
# frame number below in a 5 x 7 digit font.
BAR_RGB = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0), (191, 0, 191), (191, 0, 0), (0, 0, 191)]
DIGITS = [
    (0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
    (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
    (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
    (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
    (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),
]


class Failure(Exception):
    pass


def log(text):
    sys.stderr.write("[e2e] %s\n" % text)
    sys.stderr.flush()


def check(condition, what):
    if not condition:
        raise Failure(what)
    log("ok: " + what)


def enter_namespace():
    """Re-executes the script in a fresh network + mount namespace (root only)."""
    if os.environ.get(NAMESPACE_MARK):
        return
    if os.geteuid() != 0:
        log("skipped: needs root for a network namespace of its own")
        sys.exit(SKIP)
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    setup = ("ip link set lo up && mount -t tmpfs tmpfs /run/netns 2>/dev/null; mkdir -p /run/netns; "
             "[ -d /run/dbus ] && mount -t tmpfs tmpfs /run/dbus; exec \"$@\"")
    os.execvpe("unshare", ["unshare", "--net", "--mount", "--", "bash", "-c", setup, "e2e",
                           sys.executable] + sys.argv, env)


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Process:
    """A child whose stdout lines are collected on a thread; stdin is a pipe."""

    def __init__(self, name, argv, env, log_path, stdin=True):
        self.name = name
        self.lines = []
        self.cursor = 0
        self.changed = threading.Condition()
        self.ended = False
        self.log = open(log_path, "ab")
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self.log, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.log.write(("%s> %s\n" % (self.name, line)).encode())
            self.log.flush()
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()
        with self.changed:
            self.ended = True
            self.changed.notify_all()

    def send(self, line):
        try:
            self.proc.stdin.write((line + "\n").encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def mark(self):
        """The cursor now, for rewind: lines after it are searched again."""
        with self.changed:
            return self.cursor

    def rewind(self, mark):
        with self.changed:
            self.cursor = mark

    def skip_seen(self):
        with self.changed:
            self.cursor = len(self.lines)

    def wait_for(self, pattern, timeout):
        """The next line after the cursor matching the regular expression
        `pattern` at its start; None on time-out. Moves the cursor past it."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                while self.cursor < len(self.lines):
                    line = self.lines[self.cursor]
                    self.cursor += 1
                    if regex.match(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.ended:
                    return None
                self.changed.wait(left)

    def expect(self, pattern, timeout, what=None):
        line = self.wait_for(pattern, timeout)
        check(line is not None, what or "%s printed '%s'" % (self.name, pattern))
        return line

    def wait_field(self, pattern, name, minimum, timeout):
        """The next line matching `pattern` whose number `name` is at least
        `minimum`; None on time-out."""
        deadline = time.monotonic() + timeout
        while True:
            line = self.wait_for(pattern, max(0.0, deadline - time.monotonic()))
            if line is None:
                return None
            value = field(line, name)
            if value is not None and value >= minimum:
                return line

    def expect_ever(self, pattern, timeout, what=None):
        """Like expect, but a matching line printed at any time counts."""
        self.rewind(0)
        return self.expect(pattern, timeout, what)

    def count(self, pattern):
        regex = re.compile(pattern)
        with self.changed:
            return sum(1 for line in self.lines if regex.match(line))

    def has(self, pattern):
        return self.count(pattern) > 0

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 15)
            except OSError:
                pass
            if self.wait_exit(5) is None:
                try:
                    os.killpg(self.proc.pid, 9)
                except OSError:
                    pass
                self.proc.wait()
        self.reader.join(5)
        self.log.close()


def field(line, name):
    match = re.search(r"\b%s=(-?[0-9.]+)" % re.escape(name), line or "")
    return float(match.group(1)) if match else None


class WineCase:
    """One test: its directory, namespace, prefix, wineserver and processes."""

    def __init__(self, name):
        enter_namespace()
        if not WIN_BUILD or not os.path.isdir(WIN_BUILD):
            raise SystemExit("LUMOX_WIN_BUILD is not set")
        self.name = name
        self.bin = os.path.join(WIN_BUILD, "bin")
        self.dir = os.path.join(WIN_BUILD, "e2e", name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)
        self.log_path = os.path.join(self.dir, "log.txt")
        self.processes = []
        self.phone_netns = False
        home = os.path.join(self.dir, "home")
        os.makedirs(home)
        self.env = dict(os.environ)
        self.env.update({
            "WINEPREFIX": os.path.join(self.dir, "prefix"),
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
            "WINEARCH": "win32",
            "DISPLAY": "",
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        })

    def __enter__(self):
        log("case %s, files in %s" % (self.name, self.dir))
        self._copy_prefix()
        return self

    def __exit__(self, kind, value, trace):
        for process in reversed(self.processes):
            process.stop()
        # lumox-vcam.exe reports each breach of the driver contract by the
        # engine as a "violation" line: every one fails the case.
        violations = [line for process in self.processes if process.name == "vcam"
                      for line in process.lines if line.startswith("violation ")]
        if violations and kind is None:
            kind, value = Failure, Failure("lumox-vcam.exe: " + "; ".join(violations[:5]))
        subprocess.call(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.call(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL)
        if self.phone_netns:
            subprocess.call(["ip", "netns", "del", PHONE_NETNS], stderr=subprocess.DEVNULL)
        if kind is Failure:
            log("FAILED: %s (logs: %s)" % (value, self.log_path))
            self._tail_log()
            sys.exit(1)
        if kind is None:
            log("passed")
            shutil.rmtree(os.path.join(self.dir, "prefix"), ignore_errors=True)
            sys.exit(0)
        self._tail_log()
        return False

    def _tail_log(self):
        try:
            with open(self.log_path, "rb") as f:
                lines = f.read().decode("utf-8", "replace").splitlines()
            sys.stderr.write("\n".join(lines[-60:]) + "\n")
        except OSError:
            pass

    # --- Wine prefix -------------------------------------------------------

    def _copy_prefix(self):
        """A prefix of the test's own: a copy of the build's template prefix
        (made once, under a lock). Program files, which Wine only reads, are
        hard links; everything else (the registry, settings files) is copied."""
        template = os.path.join(WIN_BUILD, "e2e-template")
        marker = os.path.join(template, ".complete")
        # A template of another Wine version would be updated in place on
        # first use, through the hard links of every copy: it is made again.
        version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
        with open(os.path.join(WIN_BUILD, "e2e-template.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            made_by = None
            if os.path.exists(marker):
                with open(marker) as f:
                    made_by = f.read().strip()
            if made_by != version:
                log("creating the template prefix")
                shutil.rmtree(template, ignore_errors=True)
                env = dict(self.env, WINEPREFIX=template)
                subprocess.call(["wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
                subprocess.call(["wineserver", "-w"], env=env)
                if not os.path.exists(os.path.join(template, "system.reg")):
                    raise Failure("wineboot made no prefix")
                with open(marker, "w") as f:
                    f.write(version + "\n")
        prefix = self.env["WINEPREFIX"]
        if subprocess.call(["cp", "-al", template, prefix]) != 0:
            raise Failure("cannot copy the template prefix")
        for directory, _, files in os.walk(prefix):
            for name in files:
                target = os.path.join(directory, name)
                if os.path.islink(target) or os.path.splitext(name)[1].lower() in READ_ONLY_KINDS:
                    continue
                copy = target + ".copy"
                shutil.copy2(target, copy)
                os.replace(copy, target)

    # --- programs ------------------------------------------------------------

    def start(self, name, argv, stdin=True, env=None):
        process = Process(name, argv, env or self.env, self.log_path, stdin)
        self.processes.append(process)
        return process

    def wine(self, name, program, args=(), stdin=True, env=None):
        return self.start(name, ["wine", os.path.join(self.bin, program)] + list(args), stdin,
                          dict(self.env, **(env or {})))

    def install_driver(self, instances=1):
        installer = self.wine("install", "lumox-install-relay.exe",
                              [win_path(os.path.join(self.bin, "lumoxrelay.sys")), str(instances)], stdin=False)
        line = installer.wait_for(r"install", 60)
        installer.wait_exit(30)
        check(line is not None and line.startswith("installed devices=%d" % (2 * instances)),
              "the relay driver is installed with its devices (%s)" % line)

    def vcam(self, args):
        # Unless a case says otherwise, the driver reports holding just what
        # was written: the engine then drops no sample for drift, and every
        # microphone write is one whole packet (check_stream counts on it).
        if "--mic-backlog" not in args:
            args = list(args) + ["--mic-backlog", "0"]
        vcam = self.wine("vcam", "lumox-vcam.exe", args)
        vcam.expect(r"ready ", 30, "lumox-vcam.exe is ready")
        return vcam

    def host(self, adb_devices=None, extra_env=None):
        """lumox-winsession.exe with engine.dll loaded. `adb_devices`: serials
        the stand-in adb.exe lists (it is on the search path either way);
        `extra_env`: more of its environment (e.g. from dnsapi_standin)."""
        adb_dir = self.path("adb")
        os.makedirs(adb_dir, exist_ok=True)
        with open(os.path.join(adb_dir, "devices.txt"), "w") as f:
            f.write("List of devices attached\n")
            for serial in adb_devices or []:
                f.write("%s\tdevice\n" % serial)
            f.write("\n")
        env = {"WINEPATH": win_path(os.path.join(self.bin, "adb-standin")), "LUMOX_FAKE_ADB_DIR": win_path(adb_dir)}
        env.update(extra_env or {})
        host = self.wine("host", "lumox-winsession.exe", env=env)
        host.expect(r"ready$", 30, "lumox-winsession.exe loaded engine.dll")
        return host

    def dnsapi_standin(self, answers):
        """The stand-in dnsapi.dll in this prefix's system32, answering with
        `answers` ((label, IPv4 address, port) each). Returns the environment
        that makes a program load it in place of Wine's own."""
        directory = self.path("dnsapi")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "answers.txt"), "w") as f:
            for label, address, port in answers:
                f.write("%s %s %d\n" % (label, address, port))
        target = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "system32", "dnsapi.dll")
        # The prefix's file is a hard link into the template: replaced, not written.
        if os.path.exists(target):
            os.remove(target)
        shutil.copy(os.path.join(self.bin, "dnsapi-standin", "dnsapi.dll"), target)
        return {"LUMOX_FAKE_DNSAPI_DIR": win_path(directory),
                "WINEDLLOVERRIDES": self.env["WINEDLLOVERRIDES"] + ";dnsapi=n,b"}

    def dnssd_standin(self, answers, fail_browse=False):
        """The stand-in Bonjour dnssd.dll in this prefix's system32, answering
        with `answers` as dnsapi_standin does; with `fail_browse` every browse
        fails as without the Bonjour service. Returns the environment that
        names its directory."""
        directory = self.path("dnssd")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, "answers.txt"), "w") as f:
            for label, address, port in answers:
                f.write("%s %s %d\n" % (label, address, port))
        if fail_browse:
            open(os.path.join(directory, "fail-browse"), "w").close()
        target = os.path.join(self.env["WINEPREFIX"], "drive_c", "windows", "system32", "dnssd.dll")
        shutil.copy(os.path.join(self.bin, "dnssd-standin", "dnssd.dll"), target)
        return {"LUMOX_FAKE_DNSSD_DIR": win_path(directory)}

    def standin_calls(self, name):
        """The lines a DNS-SD stand-in logged ("dnsapi" or "dnssd")."""
        try:
            with open(os.path.join(self.path(name), "calls.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def adb_commands(self):
        try:
            with open(os.path.join(self.path("adb"), "commands.log")) as f:
                return f.read().splitlines()
        except OSError:
            return []

    def open_instance(self, host):
        host.send("init 1")
        host.send("open")
        host.expect(r"status 0 0$", 30, "EOpen reported idle through the status callback")
        host.expect(r"opened 0$", 10, "EOpen returned instance 0")

    def beacon_phone(self, name, tone_hz, extra=()):
        """lumox-phone in the phone namespace, beaconing over the veth pair."""
        phone = self.phone(["--id", "2b000000112233445566778899aabbcc", "--name", name, "--beacon",
                            "--beacon-interval", "0.5", "--beacon-interface", PHONE_IF, "--tone", str(tone_hz),
                            "--formats", "1280x720@30,640x480@30"] + list(extra), in_phone_namespace=True,
                           name="beacon-phone")
        phone.expect(r"listening", 10, "lumox-phone listens in its namespace")
        return phone

    def adb_phone(self, name, tone_hz, extra=()):
        """lumox-phone on loopback at the ports the engine forwards over adb."""
        phone = self.phone(["--id", "2a000000112233445566778899aabbcc", "--name", name, "--bind", "127.0.0.1",
                            "--info-port", str(ADB_INFO_PORT), "--control-port", str(ADB_CONTROL_PORT),
                            "--tone", str(tone_hz), "--formats", "1280x720@30,640x480@30"] + list(extra),
                           name="adb-phone")
        phone.expect(r"listening", 10, "lumox-phone listens on loopback")
        return phone

    def linux_tool(self, name):
        path = os.path.join(LINUX_BUILD, "bin", name)
        if not os.access(path, os.X_OK):
            log("skipped: %s is not built (LUMOX_LINUX_BUILD=%s)" % (name, LINUX_BUILD))
            for process in self.processes:
                process.stop()
            sys.exit(SKIP)
        return path

    def display(self):
        """An Xvfb server (24-bit screen) for this case's Wine processes; call
        before starting any of them."""
        for attempt in range(20):
            number = 100 + (os.getpid() + attempt * 37) % 800
            if os.path.exists("/tmp/.X%d-lock" % number):
                continue
            xvfb = self.start("xvfb", ["Xvfb", ":%d" % number, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                              stdin=False, env=dict(os.environ))
            for _ in range(100):
                if os.path.exists("/tmp/.X11-unix/X%d" % number) or xvfb.proc.poll() is not None:
                    break
                time.sleep(0.05)
            if xvfb.proc.poll() is None:
                self.env["DISPLAY"] = ":%d" % number
                log("Xvfb on :%d" % number)
                return
        raise Failure("Xvfb did not start")

    def phone_network(self):
        """The phone's namespace joined to this one by a veth pair."""
        phone = ["ip", "netns", "exec", PHONE_NETNS]
        commands = [
            ["ip", "netns", "add", PHONE_NETNS],
            ["ip", "link", "add", ENGINE_IF, "type", "veth", "peer", "name", PHONE_IF, "netns", PHONE_NETNS],
            ["ip", "addr", "add", ENGINE_IP + "/24", "dev", ENGINE_IF],
            ["ip", "-6", "addr", "add", ENGINE_IP6 + "/64", "dev", ENGINE_IF, "nodad"],
            ["ip", "link", "set", ENGINE_IF, "up"],
            ["ip", "route", "add", "224.0.0.0/4", "dev", ENGINE_IF],
            phone + ["ip", "link", "set", "lo", "up"],
            phone + ["sh", "-c", "echo 0 > /proc/sys/net/ipv6/conf/all/accept_dad; "
                                 "echo 0 > /proc/sys/net/ipv6/conf/default/accept_dad"],
            phone + ["ip", "addr", "add", PHONE_IP + "/24", "dev", PHONE_IF],
            phone + ["ip", "-6", "addr", "add", PHONE_IP6 + "/64", "dev", PHONE_IF, "nodad"],
            phone + ["ip", "link", "set", PHONE_IF, "up"],
            phone + ["ip", "route", "add", "224.0.0.0/4", "dev", PHONE_IF],
        ]
        self.phone_netns = True
        for argv in commands:
            if subprocess.call(argv) != 0:
                raise Failure("network set-up failed: " + " ".join(argv))

    def phone(self, args, in_phone_namespace=False, name="phone"):
        argv = [self.linux_tool("lumox-phone"), "--quit-on-eof"] + list(args)
        if in_phone_namespace:
            argv = ["ip", "netns", "exec", PHONE_NETNS] + argv
        phone = self.start(name, argv, env=dict(os.environ))
        return phone

    def path(self, name):
        return os.path.join(self.dir, name)


# --- what the camera shows and the microphone hears ----------------------------


def read_ppm(data):
    """(width, height, rows of RGB bytes) of a binary PPM (P6, 255)."""
    parts = data.split(b"\n", 3)
    width, height = (int(v) for v in parts[1].split())
    pixels = parts[3]
    stride = width * 3
    return width, height, [pixels[y * stride:(y + 1) * stride] for y in range(height)]


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB PNG (or a binary PPM)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:3] == b"P6\n":
        return read_ppm(data)
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("%s is not a PNG" % path)
    at, idat, width, height = 8, b"", 0, 0
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2:
                raise Failure("PNG is not 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride if kind else 0):
            a = line[x - 3] if x >= 3 else 0
            b = previous[x]
            c = previous[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xff
            elif kind == 2:
                line[x] = (line[x] + b) & 0xff
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xff
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xff
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def pixel(rows, x, y):
    return tuple(rows[y][3 * x:3 * x + 3])


def close_to(a, b, tolerance=40):
    return all(abs(int(p) - int(q)) <= tolerance for p, q in zip(a, b))


def check_test_picture(path, width, height):
    """The phone's bars in their colours, and the frame number it drew."""
    w, h, rows = read_png(path)
    check((w, h) == (width, height), "the picture is %d x %d (%d x %d)" % (width, height, w, h))
    y = h // 3
    for i, expected in enumerate(BAR_RGB):
        x = int(w * (i + 0.5) / 7)
        got = pixel(rows, x, y)
        check(close_to(got, expected), "bar %d is %s (%s)" % (i, expected, got))
    number = read_frame_number(rows, w, h)
    check(number is not None, "the frame number is legible (%s)" % number)
    return number


def read_frame_number(rows, width, height):
    """Reads the digits drawn below the bars; None when there are none."""
    bars_bottom = height * 2 // 3
    lower = height - bars_bottom
    cell = max(1, lower // 14)
    top = bars_bottom + cell + cell
    x = cell + cell
    digits = ""
    while x + 5 * cell <= width:
        bits = []
        for row in range(7):
            value = 0
            for col in range(5):
                r, g, b = pixel(rows, x + col * cell + cell // 2, top + row * cell + cell // 2)
                value = (value << 1) | (1 if (r + g + b) < 3 * 128 else 0)
            bits.append(value)
        if tuple(bits) not in DIGITS:
            break
        digits += str(DIGITS.index(tuple(bits)))
        x += 6 * cell
    return int(digits) if digits else None


def read_wav(path):
    """The 16-bit mono samples of a WAV file lumox-vcam wrote."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise Failure("%s is not a WAV file" % path)
    samples = array.array("h")
    samples.frombytes(data[44:len(data) - (len(data) - 44) % 2])
    if sys.byteorder != "little":
        samples.byteswap()
    return samples


def tone_frequency(samples, rate=48000):
    """Frequency of the dominant tone over the last second (zero crossings of
    the loud part); 0 when there is no sound."""
    tail = samples[-rate:] if len(samples) >= rate else samples
    if not tail or max(abs(s) for s in tail) < 500:
        return 0.0
    crossings = sum(1 for a, b in zip(tail, tail[1:]) if (a < 0) != (b < 0))
    return crossings / 2.0 / (len(tail) / float(rate))


def check_test_rows(path, width, height):
    """Every row of a picture of the phone's pattern: the first and last bar
    over the upper two thirds, grey at both ends below them (the moving box
    may cover one end). A row the engine left stale (black after a clear)
    fails."""
    w, h, rows = read_png(path)
    check((w, h) == (width, height), "the picture is %d x %d (%d x %d)" % (width, height, w, h))
    bars_bottom = h * 2 // 3
    grey, white = (28, 28, 28), (255, 255, 255)
    for y in range(h):
        if abs(y - bars_bottom) < 2:
            continue  # the bars' lower edge blends both (4:2:0 chroma)
        if y < bars_bottom:
            left, right = pixel(rows, w // 14, y), pixel(rows, w * 13 // 14, y)
            check(close_to(left, BAR_RGB[0]) and close_to(right, BAR_RGB[6]),
                  "row %d holds the bars (%s %s)" % (y, left, right))
        else:
            left, right = pixel(rows, 0, y), pixel(rows, w - 1, y)
            ends = [close_to(c, grey, 12) or close_to(c, white) for c in (left, right)]
            check(all(ends) and (close_to(left, grey, 12) or close_to(right, grey, 12)),
                  "row %d is the grey background (%s %s)" % (y, left, right))


# The pictures counted for the delivered-per-decoded figure, about five
# seconds of the phone's 30 a second, and the share that must arrive (a few
# may be lost to a late output thread, not one in ten: 135 of 150 when every
# tenth write is dropped).
COUNTED_PICTURES = 150
MIN_DELIVERED = 0.92
# The microphone: 48,000 16-bit samples a second, one 20 ms packet a write.
MIC_BYTES_PER_SECOND = 96000
MIC_TOLERANCE = 0.02
PACKET_BYTES = 1920
SOUND_WINDOW_S = 5.0


def sound_mark(vcam):
    vcam.skip_seen()
    vcam.send("stats")
    line = vcam.expect(r"stats index=0 ", 10)
    # The driver's clock when it counted: the line's way here through Wine
    # and a loaded machine takes a varying time.
    return field(line, "at"), field(line, "audio_bytes"), field(line, "audio_writes")


def check_stream(case, vcam, wav, width, height, tone_hz, phone, frame_pattern=r"frame index=0", section=True):
    """What a streaming phone must leave in the camera and the microphone, by
    quantity: at least 90 % of the pictures the engine decodes (one
    frame-timing message to the phone each), every row of two pictures of its
    test pattern with a growing frame counter, sound at 96,000 bytes a second
    within 2 % in writes of one whole packet, and its tone."""
    vcam.skip_seen()
    vcam.expect(frame_pattern, 15, "decoded pictures reach the camera")
    # Both counted over the same stretch: from one frame-timing message to the
    # one COUNTED_PICTURES later.
    decoded0 = phone.count(r"frame-timing ")
    delivered0 = vcam.count(frame_pattern)
    while phone.count(r"frame-timing ") < decoded0 + COUNTED_PICTURES:
        phone.expect(r"frame-timing ", 5, "the engine takes in the phone's pictures")
    delivered = vcam.count(frame_pattern) - delivered0
    decoded = phone.count(r"frame-timing ") - decoded0
    log("%d pictures delivered of %d decoded" % (delivered, decoded))
    check(delivered >= decoded * MIN_DELIVERED,
          "%d pictures delivered of %d decoded (at least %d %%)" % (delivered, decoded, MIN_DELIVERED * 100))

    png = case.path("camera.png")
    numbers = []
    for _ in range(2):
        for _ in range(10):
            vcam.expect(r"frame index=0", 5)
        vcam.send("snapshot " + win_path(png))
        vcam.expect(r"png index=0", 10)
        numbers.append(check_test_picture(png, width, height))
        check_test_rows(png, width, height)
    check(numbers[1] > numbers[0], "the frame counter moved on (%d, then %d)" % tuple(numbers))

    if section:
        # While the driver holds its frames the engine fills the free slot
        # first (lumox-vcam reports a frame into a waiting slot as a violation).
        vcam.send("hold")
        vcam.expect(r"ok hold", 10)
        vcam.expect(r"held index=0 slot=1 ", 10, "a held frame fills section slot 1 too")
        vcam.send("consume")
        vcam.expect(r"ok consume", 10)
        vcam.expect(frame_pattern, 10, "the held frames are read once the driver consumes again")

    start, bytes0, writes0 = sound_mark(vcam)
    time.sleep(SOUND_WINDOW_S)
    end, bytes1, writes1 = sound_mark(vcam)
    rate = (bytes1 - bytes0) / (end - start)
    check(abs(rate / MIC_BYTES_PER_SECOND - 1.0) <= MIC_TOLERANCE,
          "the microphone receives %d bytes a second (%.0f)" % (MIC_BYTES_PER_SECOND, rate))
    check(writes1 > writes0 and bytes1 - bytes0 == PACKET_BYTES * (writes1 - writes0),
          "each microphone write is one packet of %d bytes (%d bytes in %d writes)"
          % (PACKET_BYTES, bytes1 - bytes0, writes1 - writes0))
    frequency = tone_frequency(read_wav(wav))
    check(abs(frequency - tone_hz) < tone_hz * 0.05, "the microphone hears the %d Hz tone (%.1f Hz)"
          % (tone_hz, frequency))
