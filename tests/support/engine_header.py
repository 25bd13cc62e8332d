"""The functions that include/engine.h declares with ENGINE_API, read from the
header itself, for the checks of the built libraries' export tables.

Each is (name, convention, stack bytes): convention "cdecl" for ENGINE_CALL,
"stdcall" for PREVIEW_CALL; the stack bytes are what a 32-bit stdcall
decoration carries (_Name@bytes), every parameter taking a multiple of four.
"""
import re

DECLARATION = re.compile(
    r"ENGINE_API\s+(?P<result>[\w\s\*]+?)\s*\b(?P<call>ENGINE_CALL|PREVIEW_CALL)\s+(?P<name>\w+)\s*"
    r"\((?P<parameters>[^)]*)\)\s*;")
COMMENT = re.compile(r"/\*.*?\*/|//[^\n]*", re.S)

# Bytes on the 32-bit stack for the parameter types the interface uses.
# Any other type is an error, not a guess.
FOUR_BYTE = {"int32_t", "uint32_t", "uint8_t", "float"}
EIGHT_BYTE = {"uint64_t", "int64_t", "double", "LumoxPoint"}


def parameter_bytes(parameter):
    text = " ".join(parameter.replace("*", " * ").split())
    if "*" in text:
        return 4
    words = [w for w in text.split() if w != "const"]
    if not words:
        raise ValueError(f"empty parameter in {parameter!r}")
    # The type is every word but the parameter's name; a lone word is a type.
    type_name = words[0] if len(words) == 1 else words[-2]
    if type_name in FOUR_BYTE or type_name.endswith("Callback"):
        return 4
    if type_name in EIGHT_BYTE:
        return 8
    raise ValueError(f"no stack size known for the parameter {parameter!r}")


def declared_exports(text):
    """[(name, "cdecl" | "stdcall", stack bytes)] in header order."""
    text = COMMENT.sub(" ", text)
    exports = []
    for match in DECLARATION.finditer(text):
        parameters = match.group("parameters").strip()
        listed = [] if parameters in ("", "void") else parameters.split(",")
        stack = sum(parameter_bytes(p) for p in listed)
        call = "stdcall" if match.group("call") == "PREVIEW_CALL" else "cdecl"
        exports.append((match.group("name"), call, stack))
    return exports


def read_exports(path):
    with open(path, encoding="utf-8") as header:
        return declared_exports(header.read())


def windows_name(export):
    """The name engine.dll exports it under: plain for cdecl, _Name@bytes for stdcall."""
    name, call, stack = export
    return f"_{name}@{stack}" if call == "stdcall" else name
