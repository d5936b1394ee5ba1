#!/usr/bin/env python3
"""The mutation runner's operators on sample lines, and how it reads ctest."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mutants  # noqa: E402


def changes(source, operators=None, lines=None):
    """(line, operator, original, replacement) of each mutant of `source`."""
    return [(m.line, m.operator, m.original, m.replacement)
            for m in mutants.mutants_of_text("sample.cc", source, lines, operators)]


def afters(source, operators=None):
    return [m.after for m in mutants.mutants_of_text("sample.cc", source, None, operators)]


def in_function(*body):
    return "int f(int a, int b) {\n" + "".join(line + "\n" for line in body) + "}\n"


class Operators(unittest.TestCase):
    def test_a_comparison_is_moved_across_its_boundary_and_negated(self):
        cases = [
            ("  if (a < b) g();", ["  if (a <= b) g();", "  if (a >= b) g();"]),
            ("  if (a <= b) g();", ["  if (a < b) g();", "  if (a > b) g();"]),
            ("  if (a > b) g();", ["  if (a >= b) g();", "  if (a <= b) g();"]),
            ("  if (a >= b) g();", ["  if (a > b) g();", "  if (a < b) g();"]),
            ("  if (a == b) g();", ["  if (a != b) g();"]),
            ("  if (a != b) g();", ["  if (a == b) g();"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(afters(in_function(line), ["compare"]), expected)

    def test_and_and_or_are_swapped_keeping_their_operands_grouped(self):
        cases = [
            ("  return a && b || a;", ["  return (a || b) || a;", "  return (a && b) && a;"]),
            ("  return a || b && a;", ["  return a && (b && a);", "  return a || (b || a);"]),
            ("  return a || b || a;", ["  return (a && b) || a;", "  return (a || b) && a;"]),
            ("  if (f(a, b && a) || !b) g();",
             ["  if (f(a, b || a) || !b) g();", "  if (f(a, b && a) && !b) g();"]),
            ("  x = a[b && a] && (b || a);",
             ["  x = a[b || a] && (b || a);", "  x = a[b && a] || (b || a);",
              "  x = a[b && a] && (b && a);"]),
            ("  if (a && b ||", ["  if ((a || b) ||"]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(afters(in_function(line), ["logic"]), expected)

    def test_plus_one_and_minus_one_are_swapped(self):
        self.assertEqual(afters(in_function("  return a + 1 - b - 1;"), ["plus-minus"]),
                         ["  return a - 1 - b - 1;", "  return a + 1 - b + 1;"])
        self.assertEqual(afters(in_function("  return a + 10 + b + 1.5;"), ["plus-minus"]), [])

    def test_an_integer_constant_is_one_more_and_one_less_in_its_own_base(self):
        cases = [
            ("  return 41;", ["42", "40"]),
            ("  return 0;", ["1"]),
            ("  return 0x84;", ["0x85", "0x83"]),
            ("  return 0XFF;", ["0X100", "0XFE"]),
            ("  return 0b10;", ["0b11", "0b01"]),
            ("  return 10u;", ["11u", "9u"]),
            ("  return 1'000;", ["1001", "999"]),
            ("  return 1.5;", []),
            ("  return 1e3;", []),
            ("  return u16 + x2;", []),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual([r for _, _, _, r in changes(in_function(line), ["constant"])],
                                 expected)

    def test_true_and_false_are_swapped(self):
        self.assertEqual(afters(in_function("  return true && is_false;"), ["bool"]),
                         ["  return false && is_false;"])

    def test_a_statement_is_deleted_but_not_a_declaration_a_continuation_or_a_final_return(self):
        source = in_function(
            "  int total = 0;",
            "  const std::size_t length = b;",
            "  total += a;",
            "  g(a,",
            "    b);",
            "  total =",
            "      a;",
            "  if (a) {",
            "    return total;",
            "  }",
            "  return total;",
        )
        deleted = [(line, original) for line, operator, original, _ in changes(source, ["delete"])]
        self.assertEqual(deleted, [(4, "total += a;"), (10, "return total;")])

    def test_nothing_is_deleted_at_namespace_or_class_scope(self):
        source = "namespace n {\nvoid g();\nstruct S {\n  int x;\n  void h() { g(); }\n};\n}\n"
        self.assertEqual(changes(source, ["delete"]), [])

    def test_arrows_shifts_and_template_brackets_are_left_alone(self):
        source = in_function(
            "  if (p->size > 0) q->next = p;",
            "  out << (a >> 2) << b;",
            "  std::vector<std::pair<int, int>> v;",
            "  return static_cast<std::size_t>(a) < b;",
        )
        found = changes(source, ["compare"])
        self.assertEqual(found, [(2, "compare", ">", ">="), (2, "compare", ">", "<="),
                         (5, "compare", "<", "<="), (5, "compare", "<", ">=")])
        kept = ["compare", "logic", "plus-minus", "constant", "bool"]
        self.assertTrue(all(m.after.count("->") == 2 for m in mutants.mutants_of_text(
            "sample.cc", source, {2}, kept)))

    def test_string_and_character_literals_are_not_code(self):
        source = in_function(
            '  g("a < b && c == 1 || true");',
            "  g('<', '\\'', 1);",
            '  g(R"x(a < b)x", "\\" == ");',
            '  g(u8"x + 1");',
        )
        found = changes(source, ["compare", "logic", "constant", "bool", "plus-minus"])
        self.assertEqual(found, [(3, "constant", "1", "2"), (3, "constant", "1", "0")])

    def test_a_raw_string_may_span_lines(self):
        source = in_function('  g(R"(', "  a < b", ')");', "  return a < b;")
        self.assertEqual([line for line, _, _, _ in changes(source, ["compare"])], [5, 5])

    def test_comments_are_not_code(self):
        source = in_function(
            "  // if (a < b) return 1;",
            "  /* a == b",
            "     && true */ g();",
            "  g(1);  // a < 2",
        )
        found = changes(source, ["compare", "logic", "constant", "bool"])
        self.assertEqual(found, [(5, "constant", "1", "2"), (5, "constant", "1", "0")])

    def test_preprocessor_lines_are_never_mutated(self):
        source = ('#include <vector>\n#include "a < b.h"\n#define N 3\n'
                  "#if N > 2 \\\n  && N < 4\n#endif\n") + in_function("  return N;")
        self.assertEqual(changes(source), [])

    def test_only_the_chosen_lines_are_mutated(self):
        source = in_function("  return a < b;", "  return a > b;", "  return a == b;")
        self.assertEqual([line for line, _, _, _ in changes(source, ["compare"], {3, 4})],
                         [3, 3, 4])

    def test_a_mutant_changes_its_line_only(self):
        source = "int f(int a) {\r\n  return a < 2;\r\n}\r\n"
        mutant = mutants.mutants_of_text("sample.cc", source, None, ["compare"])[0]
        self.assertEqual(mutants.apply_mutant(source, mutant),
                         "int f(int a) {\r\n  return a <= 2;\r\n}\r\n")
        with self.assertRaises(mutants.RunnerError):
            mutants.apply_mutant(source.replace("a < 2", "a < 3"), mutant)


class Choosing(unittest.TestCase):
    def test_the_seed_picks_the_same_mutants_in_the_order_of_the_file(self):
        source = in_function(*["  g(a < %d);" % i for i in range(2, 30)])
        found = mutants.mutants_of_text("sample.cc", source, None, None)
        picked = mutants.choose(found, 5, 7)
        self.assertEqual(picked, mutants.choose(found, 5, 7))
        self.assertEqual(len(picked), 5)
        self.assertEqual(picked, sorted(picked, key=found.index))
        self.assertEqual(mutants.choose(found, None, 7), found)
        self.assertEqual(mutants.parse_target("a/b.cc:4-6,9"), ("a/b.cc", {4, 5, 6, 9}))
        self.assertEqual(mutants.parse_target("a/b.cc"), ("a/b.cc", None))


class ReadingTheBuild(unittest.TestCase):
    def test_a_compiler_or_linker_error_is_a_mutant_that_does_not_build(self):
        cases = [
            ("[ 40%] Building CXX object x.o\n/tmp/s/convert/a.cc:12:3: error: 'x' was not declared\n"
             "gmake[2]: *** [x.o] Error 1\n", "convert/a.cc:12:3: error: 'x' was not declared"),
            ("In file included from /tmp/s/b.cc:1:\n/usr/include/c++/12/array:61:36: error: array "
             "subscript 256 is above array bounds\n",
             "/usr/include/c++/12/array:61:36: error: array subscript 256 is above array bounds"),
            ("/usr/bin/ld: a.o: in function `f':\na.cc:(.text+0x1): undefined reference to `g'\n"
             "collect2: error: ld returned 1 exit status\n",
             "a.cc:(.text+0x1): undefined reference to `g'"),
            # retfile, run by the build to make the example returns, failed.
            ("retfile: personal.txt:3: no such form\ngmake[2]: *** [examples/build.make:74: "
             "examples/returns/PERSONAL.R88] Error 1\n", ""),
        ]
        for output, expected in cases:
            with self.subTest(output=output):
                self.assertEqual(mutants.first_error(output, "/tmp/s"), expected)


class ReadingCtest(unittest.TestCase):
    PASSED = "100% tests passed, 0 tests failed out of 235\n\nTotal Test time (real) =   5.08 sec\n"

    @staticmethod
    def failed(*rows):
        return ("90%% tests passed, %d tests failed out of 235\n\n"
                "The following tests FAILED:\n" % len(rows) +
                "".join("\t%3d - %s (%s)\n" % (i + 1, name, why) for i, (name, why) in
                        enumerate(rows)) + "Errors while running CTest\n")

    def test_every_outcome_of_a_run(self):
        cases = [
            (0, self.PASSED, (mutants.SURVIVED, [])),
            (8, self.failed(("Golden.Bytes", "Failed"), ("Later.One", "Not Run")),
             (mutants.KILLED, ["Golden.Bytes"])),
            (8, self.failed(("Faults.Big", "Timeout"), ("Batch.One", "SEGFAULT")),
             (mutants.KILLED, ["Batch.One"])),
            (8, self.failed(("Faults.Big", "Timeout")), (mutants.TIMED_OUT, ["Faults.Big"])),
        ]
        for status, output, expected in cases:
            with self.subTest(output=output):
                self.assertEqual(mutants.classify_ctest(status, output), expected)

    def test_a_run_that_names_no_failed_test_is_the_runners_error(self):
        for status, output in [(8, "No tests were found!!!\n"), (0, ""), (8, self.PASSED)]:
            with self.subTest(output=output):
                with self.assertRaises(mutants.RunnerError):
                    mutants.classify_ctest(status, output)


if __name__ == "__main__":
    unittest.main()
