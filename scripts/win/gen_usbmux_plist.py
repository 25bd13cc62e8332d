#!/usr/bin/env python3
"""Generates the Windows run-time binding of libusbmuxd and libplist.

engine.dll exports every function of the libusbmuxd and libplist client
interfaces under its published name. Neither library is linked: each exported
function resolves its namesake in the library's DLL on first use and, when the
DLL or the function is missing, reports failure (a negative errno result, null,
zero) after clearing the caller's output arguments.

usage: gen_usbmux_plist.py USBMUXD_H PLIST_H OUT_CPP OUT_DEF
"""
import re
import sys

# Result of a missing function, by return type.
FAILURE_RESULT = {
    "int": "-ENODEV",
    "char": "0",
    "uint32_t": "0",
    "plist_t": "nullptr",
    "const char*": "nullptr",
    "plist_type": "PLIST_NONE",
}
USBMUXD_INT_FAILURE = "-ENODEV"
PLIST_INT_FAILURE = "-1"

# Output arguments (non-const pointers with these names) are cleared before a
# missing function returns, so a caller never reads what it did not set.
OUTPUT_NAMES = {
    "val", "length", "key", "item", "iter", "plist", "plist_xml", "plist_bin", "sec", "usec",
    "sent_bytes", "recv_bytes", "device_list", "buid", "record_data", "record_size", "context",
}


def strip_header(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    text = re.sub(r"//[^\n]*", " ", text)
    text = re.sub(r"\\\n", " ", text)
    text = re.sub(r"^\s*#[^\n]*", " ", text, flags=re.M)
    text = re.sub(r"PLIST_WARN_DEPRECATED\s*\([^)]*\)", " ", text)
    text = text.replace('extern "C"', " ")
    return text


class Function:
    def __init__(self, result, name, params, variadic):
        self.result = result
        self.name = name
        self.params = params  # [(type, name)]
        self.variadic = variadic


def parse_param(text):
    text = " ".join(text.split())
    match = re.match(r"^(.*?[\s*])([A-Za-z_]\w*)$", text)
    if not match:
        raise SystemExit(f"cannot parse parameter: {text!r}")
    ptype = match.group(1).strip().replace(" *", "*").replace("* ", "*")
    return ptype, match.group(2)


def parse(text, prefixes):
    functions = []
    for statement in strip_header(text).split(";"):
        statement = " ".join(statement.replace("{", " ").replace("}", " ").split())
        match = re.match(r"^(?:.*\s)?([^\s(]+[\s*]+)((?:%s)\w*)\s*\((.*)\)$" % "|".join(prefixes), statement)
        if not match or statement.startswith("typedef"):
            continue
        prefix_end = statement.index(match.group(2))
        result = " ".join(statement[:prefix_end].replace("*", " * ").split()).replace(" *", "*")
        # Keep only the return type: drop enum bodies and such that precede it.
        result = result.split("  ")[-1]
        name = match.group(2)
        raw = [p.strip() for p in match.group(3).split(",")]
        variadic = bool(raw) and raw[-1] == "..."
        if variadic:
            raw = raw[:-1]
        params = [] if raw in ([], ["void"], [""]) else [parse_param(p) for p in raw]
        functions.append(Function(result, name, params, variadic))
    return functions


def failure_result(function, library):
    if function.result == "void":
        return None
    if function.result == "int":
        return USBMUXD_INT_FAILURE if library == "usbmuxd" else PLIST_INT_FAILURE
    if function.result.endswith("*"):
        return "nullptr"
    if function.result not in FAILURE_RESULT:
        raise SystemExit(f"no failure result for {function.result} {function.name}")
    return FAILURE_RESULT[function.result]


def emit_function(function, library, by_name):
    params = ", ".join(f"{t} {n}" for t, n in function.params)
    if function.variadic:
        params += ", ..."
    head = f"{function.result} {function.name}({params or 'void'})"
    args = ", ".join(n for _, n in function.params)
    lines = [head + " {"]
    if function.variadic:
        # The variadic path accessor forwards through its va_list twin.
        twin = function.name + "v"
        if twin not in by_name:
            raise SystemExit(f"variadic {function.name} has no {twin}")
        last = function.params[-1][1]
        lines += [
            "    va_list arguments;",
            f"    va_start(arguments, {last});",
            f"    {function.result} result = {twin}({args}, arguments);",
            "    va_end(arguments);",
            "    return result;",
            "}",
        ]
        return "\n".join(lines)
    lines.append(f"    static const auto fn = resolve<decltype(&{function.name})>({library}Library(), \"{function.name}\");")
    call = f"fn({args})"
    lines.append("    if (!fn) {")
    for ptype, pname in function.params:
        if pname in OUTPUT_NAMES and ptype.endswith("*") and not ptype.startswith("const"):
            lines.append(f"        clearOutput({pname});")
    failure = failure_result(function, library)
    lines.append(f"        return{' ' + failure if failure else ''};")
    lines.append("    }")
    lines.append(f"    return {call};" if function.result != "void" else f"    {call};")
    lines.append("}")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 5:
        raise SystemExit(__doc__)
    usbmuxd_h, plist_h, out_cpp, out_def = sys.argv[1:]
    usbmuxd = parse(open(usbmuxd_h).read(), ["usbmuxd_", "libusbmuxd_"])
    plist = parse(open(plist_h).read(), ["plist_"])
    if len(usbmuxd) < 10 or len(plist) < 40:
        raise SystemExit(f"too few functions parsed: {len(usbmuxd)} usbmuxd, {len(plist)} plist")
    by_name = {f.name: f for f in usbmuxd + plist}

    body = [
        "// Generated by scripts/win/gen_usbmux_plist.py from the libusbmuxd and libplist",
        "// headers; do not edit. Each function forwards to its namesake in the library's",
        "// DLL, loaded on first use; without it the function reports failure.",
        "#include <cerrno>",
        "#include <cstdarg>",
        "",
        "#include <plist/plist.h>",
        "#include <usbmuxd.h>",
        "",
        '#include "platform/win32/dynamic_library.h"',
        "",
        "#pragma GCC diagnostic ignored \"-Wdeprecated-declarations\"",
        "",
        "namespace {",
        "",
        "using lumox::platform::win32::DynamicLibrary;",
        "",
        "DynamicLibrary& usbmuxdLibrary() {",
        '    static DynamicLibrary library({L"libusbmuxd-2.0.dll", L"libusbmuxd.dll"});',
        "    return library;",
        "}",
        "",
        "DynamicLibrary& plistLibrary() {",
        '    static DynamicLibrary library({L"libplist-2.0.dll", L"libplist.dll"});',
        "    return library;",
        "}",
        "",
        "template <typename Fn>",
        "Fn resolve(DynamicLibrary& library, const char* name) {",
        "    return reinterpret_cast<Fn>(library.symbol(name));",
        "}",
        "",
        "template <typename T>",
        "void clearOutput(T* output) {",
        "    if (output) *output = T{};",
        "}",
        "",
        "}  // namespace",
        "",
        'extern "C" {',
        "",
    ]
    for function in usbmuxd:
        body += [emit_function(function, "usbmuxd", by_name), ""]
    for function in plist:
        body += [emit_function(function, "plist", by_name), ""]
    body += ['}  // extern "C"', ""]
    with open(out_cpp, "w") as f:
        f.write("\n".join(body))
    with open(out_def, "w") as f:
        f.write("".join(f"{fn.name}\n" for fn in usbmuxd + plist))


if __name__ == "__main__":
    main()
