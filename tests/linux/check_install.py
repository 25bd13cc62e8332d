#!/usr/bin/env python3
"""Checks the Linux side as it installs, from the installed copy only.

    check_install.py install --build DIR --source DIR
        `cmake --install` into a DESTDIR: the library with its versioned
        soname, engine.h, engine.pc, the CMake package, the tools and the
        user units; no installed file names the build or source tree.
        examples/minimal_host.c (copied away from the source tree) is built
        twice against the installed copy, with pkg-config and with
        find_package(engine), and must load the installed library;
        find_package(engine 2) must refuse the 1.x package. The installed
        lumox-host must load the installed library by default.
    check_install.py package --build DIR
        `cpack -G DEB`: the package holds the library, the header, the tools
        and the user units, depends on the shared libraries the engine
        links, and `systemd-analyze verify` accepts its units (skipped, with
        the reason, when systemd-analyze is missing).

Everything goes to a temporary directory that is removed at the end. Exit 77
is a skip; the reason is printed and, under GTEST_OUTPUT=xml:DIR/, written
where the suite's skip summary reads it.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

PREFIX = "/opt/lumox-engine-test"
SKIP = 77
SONAME = "libengine.so.1"
TOOLS = ("lumox-vcam", "lumox-phone", "lumox-host")
UNITS = ("lumox-vcam.service", "lumox-host.service")


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                      f"{result.stdout}{result.stderr}")
    return result.stdout


def only_environment(**values):
    """The environment without the variables that could point a build at the tree."""
    environment = {k: v for k, v in os.environ.items()
                   if not k.startswith(("PKG_CONFIG", "CMAKE_", "LD_", "LUMOX_", "CPATH", "LIBRARY_PATH",
                                        "C_INCLUDE_PATH"))}
    environment.update(values)
    return environment


def soname(library):
    match = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", run(["readelf", "-d", library]))
    return match.group(1) if match else None


def needed(program):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run(["readelf", "-d", program]))


def find_one(root, pattern):
    found = sorted(root.glob(pattern))
    if len(found) != 1:
        raise Failure(f"expected one {pattern} under {root}, found {[str(p) for p in found]}")
    return found[0]


def check_library(prefix):
    real = find_one(prefix, "**/libengine.so.1.*")
    libdir = real.parent
    for name, target in (("libengine.so", SONAME), (SONAME, real.name)):
        link = libdir / name
        if not link.is_symlink() or os.readlink(link) != target:
            raise Failure(f"{link} should be a link to {target}")
    if soname(real) != SONAME:
        raise Failure(f"{real}: soname {soname(real)!r}, not {SONAME}")
    return libdir


def check_no_tree_paths(root, build, source):
    for path in root.rglob("*"):
        if path.is_file() and not path.is_symlink() and path.suffix in (".pc", ".cmake", ".service", ".h"):
            text = path.read_text()
            for tree in (build, source):
                if str(tree) in text:
                    raise Failure(f"{path} names {tree}: the installed copy must stand on its own")


def check_links_installed(program, libdir):
    if SONAME not in needed(program):
        raise Failure(f"{program} does not need {SONAME}: {needed(program)}")
    resolved = run(["ldd", program], env=only_environment(LD_LIBRARY_PATH=str(libdir)))
    line = next((l for l in resolved.splitlines() if SONAME in l), "")
    if str(libdir / SONAME) not in line:
        raise Failure(f"{program}: {SONAME} resolves to '{line.strip()}', not the installed copy")


def build_with_pkg_config(work, sample, libdir):
    pc_dir = libdir / "pkgconfig"
    environment = only_environment(PKG_CONFIG_LIBDIR=str(pc_dir))
    version = run(["pkg-config", "--modversion", "engine"], env=environment).strip()
    if not version.startswith("1."):
        raise Failure(f"engine.pc gives version {version!r}")
    flags = run(["pkg-config", "--cflags", "--libs", "engine"], env=environment).split()
    program = work / "minimal_host_pkg_config"
    run(["cc", "-std=c99", "-pedantic", "-Wall", "-Wextra", "-Werror", str(sample), *flags, "-o", str(program)],
        env=environment)
    check_links_installed(program, libdir)


def cmake_project(work, name, version):
    directory = work / name
    directory.mkdir()
    (directory / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.16)\n"
        "project(sample C)\n"
        f"find_package(engine {version} REQUIRED)\n"
        "add_executable(minimal_host minimal_host.c)\n"
        "target_compile_options(minimal_host PRIVATE -std=c99 -pedantic -Wall -Wextra -Werror)\n"
        "target_link_libraries(minimal_host PRIVATE engine::engine)\n")
    shutil.copy(work / "minimal_host.c", directory)
    return directory


def build_with_cmake(work, prefix, libdir):
    environment = only_environment()
    source = cmake_project(work, "with_cmake", "1.0")
    binary = work / "with_cmake-build"
    run(["cmake", "-G", "Ninja", "-S", source, "-B", binary, f"-DCMAKE_PREFIX_PATH={prefix}"], env=environment)
    run(["cmake", "--build", binary], env=environment)
    check_links_installed(binary / "minimal_host", libdir)

    newer = cmake_project(work, "wants_2", "2")
    result = subprocess.run(["cmake", "-G", "Ninja", "-S", newer, "-B", work / "wants_2-build",
                             f"-DCMAKE_PREFIX_PATH={prefix}"], capture_output=True, text=True, env=environment)
    if result.returncode == 0:
        raise Failure("find_package(engine 2) accepted the 1.x package")


def check_host_loads_installed(prefix, libdir):
    # Only loaded, never initialised: "quit" ends the host before any engine
    # call. The loader's trace names the file dlopen opened.
    result = subprocess.run([str(prefix / "bin" / "lumox-host")], input="quit\n", capture_output=True, text=True,
                            env=only_environment(LD_DEBUG="files"))
    opened = re.findall(r"file=(\S*libengine\S*)\s+\[0\];\s+dynamically loaded", result.stderr)
    if result.returncode != 0 or "ready" not in result.stdout:
        raise Failure(f"the installed lumox-host did not start:\n{result.stdout}{result.stderr[-2000:]}")
    if not opened or not all(pathlib.Path(p).resolve().parent == libdir.resolve() for p in opened):
        raise Failure(f"the installed lumox-host loaded {opened}, not the library in {libdir}")


def check_install(work, build, source):
    root = work / "root"
    run(["cmake", "--install", build, "--prefix", PREFIX], env=only_environment(DESTDIR=str(root)))
    prefix = root / PREFIX.lstrip("/")
    libdir = check_library(prefix)
    header = prefix / "include" / "engine.h"
    if header.read_bytes() != (source / "include" / "engine.h").read_bytes():
        raise Failure(f"{header} differs from include/engine.h")
    for tool in TOOLS:
        if not os.access(prefix / "bin" / tool, os.X_OK):
            raise Failure(f"{tool} is not installed in {prefix / 'bin'}")
    for unit in UNITS:
        text = (prefix / "lib" / "systemd" / "user" / unit).read_text()
        if f"ExecStart={PREFIX}/bin/" not in text:
            raise Failure(f"{unit} does not run a tool of {PREFIX}/bin:\n{text}")
    find_one(prefix, "**/cmake/engine/engineConfig.cmake")
    check_no_tree_paths(root, build, source)

    shutil.copy(source / "examples" / "minimal_host.c", work / "minimal_host.c")
    build_with_pkg_config(work, work / "minimal_host.c", libdir)
    build_with_cmake(work, prefix, libdir)
    check_host_loads_installed(prefix, libdir)


def verify_units(work, unpacked, unit_dir):
    """systemd-analyze verify of the units, with their installed paths moved
    into the unpacked tree so that the programs they run are checked too."""
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        raise Skip("systemd-analyze is not installed (package systemd): the user units were not verified")
    checked = work / "units"
    checked.mkdir()
    runtime = work / "run"
    runtime.mkdir(mode=0o700)
    for unit in UNITS:
        text = (unit_dir / unit).read_text()
        text = re.sub(r"(ExecStart=)(/\S+)", lambda m: m.group(1) + str(unpacked) + m.group(2), text)
        (checked / unit).write_text(text)
    result = subprocess.run([analyze, "verify", "--user", "--man=no", *[str(checked / u) for u in UNITS]],
                            capture_output=True, text=True,
                            env=only_environment(XDG_RUNTIME_DIR=str(runtime), HOME=str(work)))
    if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
        raise Failure(f"systemd-analyze verify ({result.returncode}):\n{result.stdout}{result.stderr}")


def check_package(work, build):
    run(["cpack", "-G", "DEB", "-B", work / "package", "--config", build / "CPackConfig.cmake"])
    deb = find_one(work / "package", "*.deb")
    fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends"])
    if "libavcodec" not in fields or "libopus" not in fields:
        raise Failure(f"{deb.name}: its dependencies miss the engine's libraries:\n{fields}")
    unpacked = work / "unpacked"
    run(["dpkg-deb", "-x", deb, unpacked])
    check_library(unpacked)
    find_one(unpacked, "**/include/engine.h")
    for tool in TOOLS:
        find_one(unpacked, f"**/bin/{tool}")
    unit_dir = find_one(unpacked, "**/lib/systemd/user/lumox-vcam.service").parent
    if "lumox-vcam --pipewire on" not in (unit_dir / "lumox-vcam.service").read_text():
        raise Failure("lumox-vcam.service does not run lumox-vcam --pipewire on")
    verify_units(work, unpacked, unit_dir)


def report_skip(name, reason):
    print(f"SKIPPED: {reason}")
    output = os.environ.get("GTEST_OUTPUT", "")
    if output.startswith("xml:") and output.endswith("/"):
        directory = pathlib.Path(output[4:])
        directory.mkdir(parents=True, exist_ok=True)
        reason = reason.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
        (directory / f"{name}.xml").write_text(
            f'<?xml version="1.0"?>\n<testsuites><testsuite name="{name}">'
            f'<testcase name="{name}"><skipped message="{reason}"/></testcase>'
            "</testsuite></testsuites>\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("part", choices=("install", "package"))
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--source", type=pathlib.Path)
    args = parser.parse_args()
    build = args.build.resolve()
    with tempfile.TemporaryDirectory(prefix="lumox-install-") as temporary:
        work = pathlib.Path(temporary)
        try:
            if args.part == "install":
                check_install(work, build, args.source.resolve())
            else:
                check_package(work, build)
        except Skip as skip:
            report_skip(f"check_install_{args.part}", str(skip))
            return SKIP
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
    print(f"{args.part}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
