#!/usr/bin/env python3
"""Tests for tools/doxygen_filter, which turns the headers' plain comments into
Doxygen's documentation comments for `make docs`.

Each case is a small header and what the filter must make of the lines that
matter; every case also checks that the filter keeps the number of lines, so
that Doxygen's warnings point at the header's own lines.
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FILTER = os.path.join(ROOT, "tools", "doxygen_filter")

# (name, header, {line number from 1: the filtered line})
CASES = [
    ("the opening block documents the file, on its last line of prose",
     "// What the header is.\n//\n//   example();\n#pragma once\n",
     {1: "/// What the header is. \\file", 3: "///       example();"}),
    ("a block above a declaration documents it",
     "#pragma once\nnamespace n {\n// Does it.\n//\n// More.\nvoid f();\n}  // namespace n\n",
     {3: "/// Does it.", 4: "///", 5: "/// More.", 7: "}  // namespace n"}),
    ("comments inside an inline function body stay plain",
     "#pragma once\nnamespace n {\n// Does it.\ninline int f() {\n  // why\n"
     "  return 1;  // because\n}\n"
     "// Next.\nvoid g();\n}\n",
     {3: "/// Does it.", 5: "  // why", 6: "  return 1;  // because", 8: "/// Next."}),
    ("a comment after a member documents it, after an inline body too",
     "#pragma once\nstruct s {\n  int a = 0;  // the a\n  int b{1};  // the b\n"
     "  int c() const { return 2; }  // the c\n  long d = 1'000;  // the d\n};\n",
     {3: "  int a = 0;  ///< the a", 4: "  int b{1};  ///< the b",
      5: "  int c() const { return 2; }  ///< the c", 6: "  long d = 1'000;  ///< the d"}),
    ("enumerators and the members of a class template are documented",
     "#pragma once\nenum class e {\n  x,  // the x\n  // The y.\n  y,\n};\n"
     "template <typename T, typename = decltype(T{})>\nclass c {\n public:\n"
     "  // Gets it.\n  T get();\n};\n",
     {3: "  x,  ///< the x", 4: "  /// The y.", 10: "  /// Gets it."}),
    ("braces in literals and block comments do not open a scope",
     "#pragma once\nstruct s {\n  const char* open = \"{\";\n  char brace = '{';  /* { */\n"
     "  // The next.\n  int next;  // next\n};\n",
     {5: "  /// The next.", 6: "  int next;  ///< next"}),
    ("a body that spans lines, with a lambda in it, keeps its comments",
     "#pragma once\nstruct s {\n  template <typename F>\n  void run(F f)\n  {\n"
     "    auto g = [&] {\n      // inside the lambda\n      f();\n    };\n    // inside the body\n"
     "    g();\n  }\n  // After.\n  int after;\n};\n",
     {7: "      // inside the lambda", 10: "    // inside the body", 13: "  /// After."}),
    ("an indented run after a blank comment line is code; a list's next line is not",
     "#pragma once\n// Does it:\n//\n//   #<n> <name>\n//     [; more]\n// - an item that\n"
     "//   goes on\nvoid f();\n",
     {4: "///       #<n> <name>", 5: "///         [; more]", 6: "/// - an item that",
      7: "///   goes on"}),
]


def run_filter(text):
    with tempfile.NamedTemporaryFile("w", suffix=".h", delete=False) as f:
        f.write(text)
    try:
        res = subprocess.run([sys.executable, FILTER, f.name], capture_output=True, text=True,
                             check=True)
    finally:
        os.unlink(f.name)
    return res.stdout


class DoxygenFilterTest(unittest.TestCase):
    def test_cases(self):
        for name, header, expected in CASES:
            with self.subTest(name):
                out = run_filter(header).split("\n")
                self.assertEqual(len(out), len(header.split("\n")))
                for number, line in expected.items():
                    self.assertEqual(out[number - 1], line, f"line {number}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
