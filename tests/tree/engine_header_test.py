#!/usr/bin/env python3
"""The reading of include/engine.h that the export-table checks rely on: names,
calling conventions and stdcall stack sizes from a small header of its own, an
unknown parameter type refused, and the real header naming exactly what the
Linux version script and the Windows .def files export."""

import pathlib
import re
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))
import engine_header  # noqa: E402

FIXTURE = """
/* ENGINE_API void ENGINE_CALL Commented(void); */
typedef void (ENGINE_CALL *StatusCallback)(int32_t index, int32_t status);
ENGINE_API void ENGINE_CALL Start(int32_t count, StatusCallback callback);
ENGINE_API uint64_t ENGINE_CALL Hash(const uint8_t* id,
                                    const char* text);
ENGINE_API void ENGINE_CALL Nothing(void);
ENGINE_API int32_t PREVIEW_CALL Place(LumoxPoint point);
ENGINE_API int32_t PREVIEW_CALL Surface(void** surface);
ENGINE_API void PREVIEW_CALL Stop(void);
ENGINE_API void ENGINE_CALL Aim(uint32_t index, float x, float y, uint8_t flag);
"""


class EngineHeader(unittest.TestCase):
    def test_names_conventions_and_stack_bytes(self):
        self.assertEqual(engine_header.declared_exports(FIXTURE), [
            ("Start", "cdecl", 8),
            ("Hash", "cdecl", 8),
            ("Nothing", "cdecl", 0),
            ("Place", "stdcall", 8),
            ("Surface", "stdcall", 4),
            ("Stop", "stdcall", 0),
            ("Aim", "cdecl", 16),
        ])

    def test_windows_names(self):
        cases = [(("Start", "cdecl", 8), "Start"), (("Place", "stdcall", 8), "_Place@8"),
                 (("Stop", "stdcall", 0), "_Stop@0")]
        for export, name in cases:
            with self.subTest(export=export):
                self.assertEqual(engine_header.windows_name(export), name)

    def test_an_unknown_parameter_type_is_refused(self):
        with self.assertRaises(ValueError):
            engine_header.declared_exports("ENGINE_API int32_t PREVIEW_CALL Odd(struct Big value);")

    def test_the_header_matches_the_linker_lists(self):
        declared = engine_header.read_exports(ROOT / "include" / "engine.h")
        script = (ROOT / "cmake" / "linux" / "engine_exports.map").read_text()
        global_part = re.search(r"global:(.*?)local:", script, re.S).group(1)
        self.assertEqual(sorted(n for n, _, _ in declared), sorted(re.findall(r"(\w+);", global_part)))

        def_names = []
        for part in ("engine_exports.def", "preview_exports.def"):
            for line in (ROOT / "cmake" / "win" / part).read_text().splitlines():
                line = line.split(";")[0].strip()
                if line:
                    def_names.append(line.split("=")[0].strip())
        self.assertEqual(sorted(engine_header.windows_name(e) for e in declared), sorted(def_names))
        preview = sorted(engine_header.windows_name(e) for e in declared if e[1] == "stdcall")
        self.assertEqual(preview, sorted(["_SetSize@8", "_SetAlpha@4", "_SetNumDesiredSamples@4", "_SetAdapter@8",
                                          "_GetBackBufferNoRef@4", "_Render@0", "_Destroy@0"]))


if __name__ == "__main__":
    unittest.main()
