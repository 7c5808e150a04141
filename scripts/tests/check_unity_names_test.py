#!/usr/bin/env python3
"""scripts/check-unity-names on two-source unity units: what a later source
could take from the earlier one is reported, and nothing else."""
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent.parent / "check-unity-names"

# (case, earlier source, later source, names reported)
CASES = [
    ("unnamed namespace constant",
     "namespace N { namespace { constexpr int kLimit = 4; } }",
     "namespace N::M { int F() { return kLimit; } }",
     {"kLimit"}),
    ("macro left defined",
     "#define LIMIT 7\nint F() { return LIMIT; }",
     "int G() { return Other::LIMIT; }",
     {"LIMIT"}),
    ("macro undefined again",
     "#define LIMIT 7\nint F() { return LIMIT; }\n#undef LIMIT",
     "int G() { return Other::LIMIT; }",
     set()),
    ("plain enumerators of an unnamed namespace",
     "namespace { enum Mode { kFast, kSlow = 3 }; }",
     "int G() { return kSlow; }",
     {"kSlow"}),
    ("scoped enumerators",
     "namespace { enum class Mode { kFast, kSlow }; }",
     "int G() { return kSlow; }",
     set()),
    ("static function",
     "static const int& Pick() { static int value; return value; }",
     "int G() { return Pick(); }",
     {"Pick"}),
    ("function with a const return type, external",
     "const Api& LoadedApi() { return api; }\nconst int* Table::Find(int) const { return nullptr; }",
     "int G() { return LoadedApi().x + table.Find(1) != nullptr; }",
     set()),
    ("namespace-scope const variable",
     "const std::string kName = \"a\";",
     "int G() { return kName.size(); }",
     {"kName"}),
    ("the same alias in both",
     "namespace { using Clock = std::chrono::steady_clock; }",
     "namespace { using Clock = std::chrono::steady_clock; }\nauto T() { return Clock::now(); }",
     set()),
]


def reported(earlier, later):
    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        (root / "A.cpp").write_text(earlier + "\n")
        (root / "B.cpp").write_text(later + "\n")
        unity = root / "build" / "CMakeFiles" / "t.dir" / "Unity"
        unity.mkdir(parents=True)
        (unity / "unity_0_cxx.cxx").write_text(f'/* generated */\n\n#include "{root}/A.cpp"\n\n#include "{root}/B.cpp"\n\n')
        run = subprocess.run([sys.executable, str(CHECK), str(root / "build")], capture_output=True, text=True)
        names = set()
        for match in re.finditer(r"declares for itself: (.*)", run.stdout):
            names.update(match.group(1).split(", "))
        return run.returncode, names


class CheckUnityNamesTest(unittest.TestCase):
    def test_cases(self):
        for case, earlier, later, expected in CASES:
            with self.subTest(case):
                code, names = reported(earlier, later)
                self.assertEqual(names, expected)
                self.assertEqual(code, 1 if expected else 0)


if __name__ == "__main__":
    unittest.main()
