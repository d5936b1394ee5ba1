#!/usr/bin/env python3
"""Seeds one small fault at a time into a scratch copy of the tree and runs the tests.

Each mutant is one change to one line: a comparison turned, && and || swapped,
a + 1 turned into - 1, an integer constant off by one, true and false swapped,
or a statement deleted. A mutant the tests fail on is killed; one they all
pass on is a survivor, which is either a fault the tests cannot see or a
change that alters no behaviour at all (an equivalent mutant).

    tools/mutants.py convert/line_decision.h:60-105 driver/path_building.cc
    tools/mutants.py --operators compare,constant --max 20 --seed 3 convert/record_checks.cc
    tools/mutants.py --list convert/line_decision.h

The working tree is never touched: its tracked files are copied once into a
scratch directory, built there once, and each mutant is applied, built
incrementally, tested with ctest and restored in that copy.

Exit status: 0 when every mutant was run and classified (survivors or not),
1 when the runner itself could not do its work, 2 on a usage error.
"""

import argparse
import dataclasses
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Name, and what it does, in the order they are tried on a line.
OPERATORS = {
    "compare": "a comparison moved across its boundary or negated (< to <= or >=, == to !=)",
    "logic": "&& and || swapped",
    "plus-minus": "+ 1 and - 1 swapped",
    "constant": "an integer constant one more or one less",
    "bool": "true and false swapped",
    "delete": "a statement line deleted",
}

# Each comparison, with its boundary shift first and its negation second.
COMPARISON_TURNS = {
    "<": ("<=", ">="),
    "<=": ("<", ">"),
    ">": (">=", "<="),
    ">=": (">", "<"),
    "==": ("!=",),
    "!=": ("==",),
}

# What each mutant builds: the programs the tests run. The rest of the tree
# (the example returns, made by running retfile) is built once, unmutated.
DEFAULT_TARGETS = ("unit_tests", "e2e_tests")

# What a compiler or a linker says of code that does not build. A build
# that fails without it failed in a program the build runs, which the mutant
# broke: a kill, not a mutant that does not build.
_BUILD_ERROR = re.compile(
    r"^\S+?:\d+(?::\d+)?: (?:fatal )?error:|collect2: error|undefined reference to", re.M)

# The runner's own test does not run the C++ code; it is left out of every run.
SELF_TEST_LABEL = "mutants"

KILLED = "killed"
SURVIVED = "survived"
NOT_BUILT = "did not build"
TIMED_OUT = "timed out"
OUTCOMES = (KILLED, SURVIVED, NOT_BUILT, TIMED_OUT)


class RunnerError(Exception):
    """The runner itself cannot go on: a setup step failed or an outcome is unclear."""


@dataclasses.dataclass(frozen=True)
class Mutant:
    path: str  # relative to the top of the tree
    line: int  # 1-based
    column: int  # 1-based; 1 for a deleted line
    operator: str
    original: str  # the text replaced
    replacement: str  # what replaces it; empty for a deleted line
    before: str  # the whole line as it stands
    after: str  # the whole line as mutated

    def location(self):
        return f"{self.path}:{self.line}"

    def position(self):
        return f"{self.path}:{self.line}:{self.column}"

    def change(self):
        if self.operator == "delete":
            return "line deleted"
        return f"{self.original} -> {self.replacement}"


# ---------------------------------------------------------------------------
# Finding the code among comments, literals and preprocessor lines

_IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
# A preprocessing number: digits, letters, dots, digit separators and signed exponents.
_PP_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
_RAW_PREFIXES = ("R", "u8R", "uR", "UR", "LR")
_RAW_OPENING = re.compile(r'"([^()\\\s]{0,16})\(')


def blank_non_code(text):
    """Returns `text` with comments, the insides of string and character
    literals, and preprocessor directives replaced by spaces. Lengths and
    newlines are kept, so a column found in the result is the same column of
    the original."""
    out = list(text)
    n = len(text)

    def blank(start, end):
        for k in range(start, min(end, n)):
            if out[k] != "\n":
                out[k] = " "

    i = 0
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if at_line_start and c in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and c == "#":
            j = i
            while j < n and not (text[j] == "\n" and text[j - 1] != "\\"):
                j += 1
            blank(i, j)
            i = j
            continue
        at_line_start = False
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            # A line comment ending in a backslash goes on to the next line.
            while j < n and text[j - 1] == "\\":
                k = text.find("\n", j + 1)
                j = n if k < 0 else k
            blank(i, j)
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            blank(i, j)
            i = j
        elif c.isalpha() or c == "_":
            word = _IDENTIFIER.match(text, i)
            j = word.end()
            opening = _RAW_OPENING.match(text, j) if word.group() in _RAW_PREFIXES else None
            if opening:
                closing = ")" + opening.group(1) + '"'
                k = text.find(closing, opening.end())
                k = n if k < 0 else k
                blank(opening.end(), k)
                i = k + len(closing)
            else:
                i = j
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            i = _PP_NUMBER.match(text, i).end()
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            blank(i + 1, j)
            i = j + 1
        else:
            i += 1
    return "".join(out)


# ---------------------------------------------------------------------------
# The operators, each on one line of code

_COMPARISON = re.compile(r"(?<= )(<=|>=|==|!=|<|>)(?= )")
_LOGIC = re.compile(r"(?<= )(&&|\|\|)(?= )")
_PLUS_MINUS_ONE = re.compile(r"(?<= )([+-]) 1(?![A-Za-z0-9_.'])")
_BOOL = re.compile(r"(?<![A-Za-z0-9_])(true|false)(?![A-Za-z0-9_])")
_NUMBER = re.compile(r"(?<![A-Za-z0-9_.'])" + _PP_NUMBER.pattern)
_INTEGER = re.compile(r"(0[xX])([0-9a-fA-F']+)([uUlLzZ]*)|(0[bB])([01']+)([uUlLzZ]*)|([1-9][0-9']*|0)([uUlLzZ]*)")
# The first words of a line that declares a name; deleting it would not build.
_DECLARATION = re.compile(
    r"^(?:(?:const|constexpr|constinit|static|inline|extern|thread_local|mutable|volatile)\s+)*"
    r"(?:typename\s+)?[A-Za-z_][\w:]*(?:<[^;]*>)?(?:\s*[*&]+\s*|\s+)(?:const\s+)?[*&]?[A-Za-z_]\w*"
    r"\s*(?:=|;|\{|\(|\[)")
_NOT_A_TYPE = {"return", "co_return", "delete", "throw", "goto", "case", "else", "do", "co_yield"}
_DECLARATION_WORDS = {"using", "typedef", "namespace", "struct", "class", "union", "enum",
                      "template", "friend", "static_assert", "public", "private", "protected",
                      "default"}


def _off_by_one(token):
    """The integer literal `token` one more and one less, in its own base and
    with its own suffix; an empty list when it is not an integer literal."""
    m = _INTEGER.fullmatch(token)
    if not m:
        return []
    if m.group(1):
        prefix, digits, suffix, base = m.group(1), m.group(2), m.group(3), 16
    elif m.group(4):
        prefix, digits, suffix, base = m.group(4), m.group(5), m.group(6), 2
    else:
        prefix, digits, suffix, base = "", m.group(7), m.group(8), 10
    plain = digits.replace("'", "")
    value = int(plain, base)
    results = []
    for changed in (value + 1, value - 1):
        if changed < 0:
            continue
        if base == 16:
            text = format(changed, "0%dx" % len(plain))
            text = text.upper() if plain.isupper() else text
        elif base == 2:
            text = format(changed, "0%db" % len(plain))
        else:
            text = str(changed)
        results.append(prefix + text + suffix)
    return results


_CONTROL = re.compile(r"(?:if|for|while|switch|else|do|try|catch|case|default)\b|$")
# What opens a namespace, a class or a brace initializer rather than a body of code.
_SCOPE = re.compile(r"(?:.*\s)?(?:namespace|class|struct|union|enum)\b|[^()]*$|.*(?:[=,(]|\breturn)\s*$")


def enclosing_blocks(code_lines):
    """For each line of code, the kind of block its first character is in:
    "control" (the body of an if, a loop, a switch, a bare block), "function",
    "scope" (a namespace, a class, an initializer list), or None outside
    every block."""
    kinds = []
    stack = []
    prefix = []
    for code in code_lines:
        kinds.append(stack[-1] if stack else None)
        for c in code:
            if c == "{":
                opening = "".join(prefix).strip()
                if _CONTROL.match(opening):
                    stack.append("control")
                elif _SCOPE.match(opening):
                    stack.append("scope")
                else:
                    stack.append("function")
                prefix = []
            elif c == "}":
                if stack:
                    stack.pop()
                prefix = []
            elif c == ";":
                prefix = []
            else:
                prefix.append(c)
        prefix.append(" ")
    return kinds


def _is_deletable_statement(code, previous_code, block):
    """Whether the line of code `code` is one whole statement that can go
    without breaking the build: it ends in a semicolon, begins after the end
    of another statement or block, declares nothing, and is not the return of
    a value at the end of a function."""
    stripped = code.strip()
    if not stripped.endswith(";") or stripped == ";":
        return False
    if block not in ("control", "function"):
        return False
    if block == "function" and re.match(r"(?:co_)?return\s*[^\s;]", stripped):
        return False
    if previous_code is not None and not previous_code.rstrip().endswith((";", "{", "}")):
        return False
    if stripped.count("(") != stripped.count(")") or stripped.count("{") != stripped.count("}"):
        return False
    first = _IDENTIFIER.match(stripped)
    if first and first.group() in _DECLARATION_WORDS:
        return False
    if first and first.group() in _NOT_A_TYPE:
        return True
    return not _DECLARATION.match(stripped)


# The tokens of a line of code, for finding the operands of a logic operator.
_TOKEN = re.compile(r"&&|\|\||::|->|<<=|>>=|[=!<>+\-*/%&|^]=|<<|>>|[A-Za-z_]\w*|\S")
# What ends an operand of && or ||: a lower operator, a separator, a keyword.
_OPERAND_ENDS = {",", ";", "?", ":", "=", "{", "}", "+=", "-=", "*=", "/=", "%=", "&=", "|=",
                 "^=", "<<=", ">>=", "return", "co_return", "co_yield", "throw"}


def _operand_limit(tokens, at, step, passes):
    """The index of the token just beyond the operand that begins next to token
    `at` on the side `step` (-1 left, 1 right), at the same depth of brackets:
    an operand runs on over the logic operators in `passes`. Also whether a
    logic operator ended it."""
    # The brackets that close around the operand on this side.
    outer = ("(", "[") if step < 0 else (")", "]")
    depth = 0
    i = at + step
    while 0 <= i < len(tokens):
        text = tokens[i].group()
        if text in (")", "]", "(", "["):
            if text in outer:
                if depth == 0:
                    return i, False
                depth -= 1
            else:
                depth += 1
        elif depth == 0 and text in ("&&", "||") and text not in passes:
            return i, True
        elif depth == 0 and text in _OPERAND_ENDS:
            return i, False
        i += step
    return i, False


def _has_logic(tokens):
    depth = 0
    for token in tokens:
        text = token.group()
        depth += text in ("(", "[")
        depth -= text in (")", "]")
        if depth == 0 and text in ("&&", "||"):
            return True
    return False


def swap_logic(line, code, start, end):
    """`line` with the && or || at `start`..`end` of its code swapped for the
    other, its operands grouped in parentheses as the original operator
    grouped them, so that the mutant means what the swap says and builds
    under -Werror=parentheses."""
    old = code[start:end]
    new = "||" if old == "&&" else "&&"
    tokens = list(_TOKEN.finditer(code))
    at = next(i for i, t in enumerate(tokens) if t.start() == start)
    # && binds tighter than ||, and both group from the left.
    left_passes = ("&&",) if old == "&&" else ("&&", "||")
    right_passes = () if old == "&&" else ("&&",)
    first, left_logic = _operand_limit(tokens, at, -1, left_passes)
    last, right_logic = _operand_limit(tokens, at, 1, right_passes)
    left, right = tokens[first + 1:at], tokens[at + 1:last]
    if not left or not right:
        return line[:start] + new + line[end:]

    def part(operand):
        text = line[operand[0].start():operand[-1].end()]
        return f"({text})" if _has_logic(operand) else text

    grouped = f"{part(left)} {new} {part(right)}"
    if left_logic or right_logic:
        grouped = f"({grouped})"
    return line[:left[0].start()] + grouped + line[right[-1].end():]


# The operators that replace a token: its pattern, and what a match of it becomes.
_TOKEN_OPERATORS = (
    ("compare", _COMPARISON, lambda m: COMPARISON_TURNS[m.group()]),
    ("logic", _LOGIC, lambda m: ["||" if m.group() == "&&" else "&&"]),
    ("plus-minus", _PLUS_MINUS_ONE, lambda m: ["- 1" if m.group(1) == "+" else "+ 1"]),
    ("constant", _NUMBER, lambda m: _off_by_one(m.group())),
    ("bool", _BOOL, lambda m: ["false" if m.group() == "true" else "true"]),
)


def mutants_of_text(path, text, lines=None, operators=None):
    """Every mutant of the C++ source `text` (the file `path`), on the 1-based
    line numbers in `lines` (every line when None), by the named operators
    (every one when None), in the order of the file."""
    chosen = set(OPERATORS) if operators is None else set(operators)
    original_lines = text.split("\n")
    code_lines = blank_non_code(text).split("\n")
    mutants = []
    seen = set()
    previous_code = None
    blocks = enclosing_blocks(code_lines)

    def add(number, column, operator, original, replacement, after):
        if after in seen:
            return
        seen.add(after)
        mutants.append(Mutant(path, number, column, operator, original, replacement,
                              original_lines[number - 1].rstrip("\r"), after.rstrip("\r")))

    for index, (line, code) in enumerate(zip(original_lines, code_lines)):
        number = index + 1
        wanted = lines is None or number in lines
        if wanted:
            seen = {line}

            def substitute(start, end, replacement):
                return line[:start] + replacement + line[end:]

            for operator, pattern, turns in _TOKEN_OPERATORS:
                if operator not in chosen:
                    continue
                for m in pattern.finditer(code):
                    for turned in turns(m):
                        after = (swap_logic(line, code, m.start(), m.end()) if operator == "logic"
                                 else substitute(m.start(), m.end(), turned))
                        add(number, m.start() + 1, operator, m.group(), turned, after)
            if "delete" in chosen and _is_deletable_statement(code, previous_code, blocks[index]):
                add(number, 1, "delete", line.strip(), "", "\r" if line.endswith("\r") else "")
        if code.strip():
            previous_code = code
    return mutants


def apply_mutant(text, mutant):
    """`text` with the line of `mutant` replaced by its mutated form."""
    lines = text.split("\n")
    current = lines[mutant.line - 1].rstrip("\r")
    if current != mutant.before:
        raise RunnerError(f"{mutant.location()} is no longer the line the mutant was made from")
    ending = "\r" if lines[mutant.line - 1].endswith("\r") else ""
    lines[mutant.line - 1] = mutant.after + ending
    return "\n".join(lines)


def choose(mutants, maximum, seed):
    """At most `maximum` of `mutants`, picked by `seed`, in their own order."""
    if maximum is None or maximum >= len(mutants):
        return list(mutants)
    picked = random.Random(seed).sample(range(len(mutants)), maximum)
    return [mutants[i] for i in sorted(picked)]


# ---------------------------------------------------------------------------
# Reading what ctest says

_FAILED_TEST = re.compile(r"^\s*\d+\s+-\s+(\S+)\s+\((.+)\)\s*$")
_SUMMARY = re.compile(r"\d+% tests passed, (\d+) tests? failed out of (\d+)")


def classify_ctest(returncode, output):
    """The outcome of one ctest run, and the tests that failed in it.

    Raises RunnerError when the output says neither that every test passed
    nor which ones failed."""
    summary = _SUMMARY.search(output)
    failed = []
    if "The following tests FAILED:" in output:
        listing = output.split("The following tests FAILED:", 1)[1]
        for line in listing.splitlines():
            m = _FAILED_TEST.match(line)
            if m:
                failed.append((m.group(1), m.group(2)))
    if returncode == 0 and summary and int(summary.group(1)) == 0:
        return SURVIVED, []
    # Tests that --stop-on-failure never started are listed as not run.
    ran_and_failed = [(name, why) for name, why in failed if why != "Not Run"]
    if ran_and_failed:
        if all(why == "Timeout" for _, why in ran_and_failed):
            return TIMED_OUT, [name for name, _ in ran_and_failed]
        return KILLED, [name for name, why in ran_and_failed if why != "Timeout"]
    raise RunnerError(f"ctest exited with {returncode} and named no failed test")


# ---------------------------------------------------------------------------
# The scratch tree

def run_command(command, cwd, timeout):
    """Runs `command`; returns (exit status or None on timeout, output, seconds)."""
    started = time.monotonic()
    process = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True, text=True,
                               errors="replace")
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output, time.monotonic() - started
    except subprocess.TimeoutExpired:
        _stop_group(process)
        output, _ = process.communicate()
        return None, output, time.monotonic() - started
    except BaseException:
        _stop_group(process)
        process.communicate()
        raise


def _stop_group(process):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            return
        try:
            process.wait(timeout=5)
            return
        except subprocess.TimeoutExpired:
            pass


def tracked_files(top):
    listing = subprocess.run(["git", "ls-files", "-z"], cwd=top, check=True,
                             stdout=subprocess.PIPE).stdout.decode("utf-8", "surrogateescape")
    return [name for name in listing.split("\0") if name]


def copy_tree(top, files, scratch):
    """Copies the tracked `files` of `top` into `scratch`, leaving alone those
    already there with the same content so that a kept build stays current."""
    copied = 0
    for name in files:
        source = os.path.join(top, name)
        target = os.path.join(scratch, name)
        if not os.path.lexists(source) or (os.path.isdir(source) and not os.path.islink(source)):
            continue  # deleted in the working tree, or a submodule
        if os.path.islink(source):
            if os.path.islink(target) and os.readlink(target) == os.readlink(source):
                continue
        elif os.path.isfile(target) and not os.path.islink(target):
            with open(source, "rb") as a, open(target, "rb") as b:
                if a.read() == b.read():
                    continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.lexists(target):
            os.remove(target)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
        else:
            # A fresh time, so that a build kept from an earlier run compiles it again.
            shutil.copyfile(source, target)
            shutil.copymode(source, target)
        copied += 1
    return copied


def has_preset(top, name):
    try:
        with open(os.path.join(top, "CMakePresets.json"), encoding="utf-8") as f:
            presets = json.load(f)
    except (OSError, ValueError):
        return False
    return any(p.get("name") == name for p in presets.get("configurePresets", []))


class Tree:
    """The scratch copy, its build, and how long its tests take."""

    def __init__(self, scratch, args):
        self.scratch = scratch
        self.build = os.path.join(scratch, "build")
        self.args = args
        self.test_timeout = args.timeout

    def configure(self):
        command = ["cmake"]
        if self.args.preset and has_preset(self.scratch, self.args.preset):
            command += ["--preset", self.args.preset, "-B", self.build]
        else:
            command += ["-S", self.scratch, "-B", self.build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
        status, output, seconds = run_command(command, self.scratch, self.args.build_timeout)
        if status != 0:
            raise RunnerError("configuring the scratch tree failed:\n" + tail(output))
        return seconds

    def compile(self, targets):
        """Builds `targets` (everything when None); (True when built, output, seconds)."""
        command = ["cmake", "--build", self.build, "-j", str(self.args.jobs)]
        if targets:
            command += ["--target", *targets]
        status, output, seconds = run_command(command, self.scratch, self.args.build_timeout)
        return status == 0, output, seconds

    def ctest(self, timeout, *extra):
        command = ["ctest", "--test-dir", self.build, "-j", str(self.args.jobs),
                   "--timeout", str(int(timeout)), "--no-tests=error", "-LE",
                   "^" + SELF_TEST_LABEL + "$", *extra]
        if self.args.stop_on_failure:
            command.append("--stop-on-failure")
        # ctest's own limit per test comes first; this one catches ctest itself.
        return run_command(command, self.scratch, timeout + 60)

    def test(self, timeout):
        """Runs the tests; returns a TestRun.

        A failed test that passes when run again alone is taken for a flaky
        one, and the whole run is made once more."""
        run = TestRun()
        for attempt in range(2):
            status, run.output, seconds = self.ctest(timeout)
            run.seconds += seconds
            if status is None:
                run.outcome, run.failed = TIMED_OUT, []
                return run
            try:
                run.outcome, run.failed = classify_ctest(status, run.output)
            except RunnerError as e:
                raise RunnerError(f"{e}:\n{tail(run.output)}")
            if run.outcome != KILLED or attempt == 1:
                return run
            status, _, seconds = self.ctest(timeout, "--rerun-failed")
            run.seconds += seconds
            if status != 0:
                return run
            run.flaky += run.failed
        return run


@dataclasses.dataclass
class TestRun:
    outcome: str = SURVIVED
    failed: list = dataclasses.field(default_factory=list)
    flaky: list = dataclasses.field(default_factory=list)  # failed once, then passed
    seconds: float = 0.0
    output: str = ""


def tail(output, lines=30):
    return "\n".join(output.rstrip().splitlines()[-lines:])


@dataclasses.dataclass
class Result:
    mutant: Mutant
    outcome: str
    build_seconds: float
    tests: TestRun = None
    note: str = ""


def failed_step(output):
    """The lines of a failed build that say which step failed and what it said."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if "*** [" in line:
            return "\n    ".join(lines[max(0, i - 1):i + 1])
    return "\n    ".join(lines[-3:])


def first_error(output, scratch):
    """The compiler's or linker's first error in a build's `output`, short and
    with paths relative to the tree; empty when there is none."""
    m = _BUILD_ERROR.search(output)
    if not m:
        return ""
    start = output.rfind("\n", 0, m.start()) + 1
    end = output.find("\n", m.start())
    line = output[start:end if end >= 0 else len(output)]
    line = line.replace(scratch.rstrip("/") + "/", "").strip()
    return line if len(line) <= 160 else line[:157] + "..."


def run_mutant(tree, mutant):
    """Applies `mutant` in the scratch tree, builds, tests and restores it."""
    path = os.path.join(tree.scratch, mutant.path)
    with open(path, "rb") as f:
        original = f.read()
    try:
        mutated = apply_mutant(original.decode("utf-8", "surrogateescape"), mutant)
        with open(path, "wb") as f:
            f.write(mutated.encode("utf-8", "surrogateescape"))
        built, output, build_seconds = tree.compile(tree.args.target)
        if not built:
            error = first_error(output, tree.scratch)
            if error:
                return Result(mutant, NOT_BUILT, build_seconds, note=error)
            return Result(mutant, KILLED, build_seconds, note="a program the build runs failed:\n    " +
                          failed_step(output))
        try:
            tests = tree.test(tree.test_timeout)
        except RunnerError as e:
            raise RunnerError(f"{mutant.position()} ({mutant.change()}): {e}")
        return Result(mutant, tests.outcome, build_seconds, tests)
    finally:
        # Written after the build, the restored file is newer than anything
        # built from the mutant, so the next build compiles it again.
        with open(path, "wb") as f:
            f.write(original)


# ---------------------------------------------------------------------------
# The command line

def parse_target(spec):
    """"file" or "file:40-120" or "file:12,40-50": the path and its line set (None for all)."""
    path, colon, ranges = spec.rpartition(":")
    if not colon or not re.fullmatch(r"\d+(-\d+)?(,\d+(-\d+)?)*", ranges):
        return spec, None
    lines = set()
    for part in ranges.split(","):
        first, _, last = part.partition("-")
        lines.update(range(int(first), int(last or first) + 1))
    return path, lines


def positive_int(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("must be at least 1")
    return value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        description="Seed one small fault at a time into a scratch copy of the tree and run the tests.",
        epilog="operators: " + "; ".join(f"{k}: {v}" for k, v in OPERATORS.items()))
    parser.add_argument("files", nargs="+", metavar="FILE[:LINES]",
                        help="a tracked source file, with optional lines such as 40-120 or 12,40-50")
    parser.add_argument("--operators", default=",".join(OPERATORS),
                        help="comma-separated operators to apply (default: all)")
    parser.add_argument("--max", type=positive_int, metavar="N",
                        help="run at most N mutants, picked by --seed")
    parser.add_argument("--seed", type=int, default=0, help="which mutants --max picks (default 0)")
    parser.add_argument("--list", action="store_true", help="list the mutants and run nothing")
    parser.add_argument("-j", "--jobs", type=positive_int, default=len(os.sched_getaffinity(0)),
                        help="parallel build and test jobs (default: every processor)")
    parser.add_argument("--timeout", type=positive_int, metavar="SECONDS",
                        help="limit of one mutant's test run (default: five times the "
                             "unmutated run, at least 60)")
    parser.add_argument("--build-timeout", type=positive_int, default=1800, metavar="SECONDS",
                        help="limit of one build (default 1800)")
    parser.add_argument("--preset", default="release",
                        help="CMake configure preset of the scratch build (default release)")
    parser.add_argument("--target", action="append", metavar="TARGET",
                        help="a target each mutant builds for the tests (default: %s)"
                             % " ".join(DEFAULT_TARGETS))
    parser.add_argument("--scratch", metavar="DIR",
                        help="keep the scratch tree and its build in DIR, and reuse them next time")
    parser.add_argument("--no-stop-on-failure", dest="stop_on_failure", action="store_false",
                        help="run every test of a mutant, not only up to the first failure")
    args = parser.parse_args(argv)
    args.operators = [o.strip() for o in args.operators.split(",") if o.strip()]
    unknown = [o for o in args.operators if o not in OPERATORS]
    if unknown or not args.operators:
        parser.error("unknown operator %s; known: %s" % (", ".join(unknown) or "(none)",
                                                         ", ".join(OPERATORS)))
    args.target = args.target or list(DEFAULT_TARGETS)
    return parser, args


def find_top():
    here = os.path.dirname(os.path.abspath(__file__))
    result = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=here,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if result.returncode != 0:
        raise RunnerError("the runner is not inside a git working tree")
    return result.stdout.strip()


def collect_mutants(top, tracked, specs, operators, parser):
    mutants = []
    for spec in specs:
        path, lines = parse_target(spec)
        absolute = os.path.abspath(path)
        if not os.path.exists(absolute):
            absolute = os.path.join(top, path)
        relative = os.path.relpath(absolute, top)
        if relative not in tracked:
            parser.error(f"{spec}: not a file git tracks in {top}")
        with open(absolute, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
        mutants += mutants_of_text(relative, text, lines, operators)
    return mutants


def describe(mutant):
    return f"{mutant.position()}  {mutant.operator:<10}  {mutant.change()}"


def print_survivors(results):
    survivors = [r.mutant for r in results if r.outcome == SURVIVED]
    if not survivors:
        return
    print(f"\nSurvivors ({len(survivors)}): every test passed with these changes.")
    for m in survivors:
        print(f"{m.position()}: {m.operator}: {m.change()}")
        print(f"  - {m.before.strip()}")
        print(f"  + {m.after.strip() or '(deleted)'}")


def print_summary(results, seconds):
    counts = {outcome: 0 for outcome in OUTCOMES}
    for r in results:
        counts[r.outcome] += 1
    print(f"\n{len(results)} mutants: " + ", ".join(f"{counts[o]} {o}" for o in OUTCOMES) +
          f" ({format_seconds(seconds)})")


def some_tests(names):
    return names[0] + (f" and {len(names) - 1} more" if len(names) > 1 else "")


def describe_result(result):
    text = result.outcome
    timing = f"build {format_seconds(result.build_seconds)}"
    tests = result.tests
    if tests:
        if tests.failed:
            text += f" by {some_tests(tests.failed)}"
        timing += f", tests {format_seconds(tests.seconds)}"
        if tests.flaky:
            timing += f"; {some_tests(tests.flaky)} failed once and then passed"
    text += f" ({timing})"
    if result.note:
        text += f"\n    {result.note}"
    return text


def format_seconds(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60} min {seconds % 60} s" if seconds >= 60 else f"{seconds} s"


def main(argv):
    parser, args = parse_arguments(argv)
    # Ended from outside, the runner still puts the mutated line back.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    top = find_top()
    if args.scratch:
        place = os.path.realpath(args.scratch)
        if os.path.commonpath([place, top]) == place:
            parser.error(f"--scratch {args.scratch}: the scratch tree cannot hold the working tree")
    files = tracked_files(top)
    everything = collect_mutants(top, set(files), args.files, args.operators, parser)
    mutants = choose(everything, args.max, args.seed)
    print(f"{len(everything)} mutants in {', '.join(args.files)}; running {len(mutants)}"
          + (f" (--max {args.max} --seed {args.seed})" if len(mutants) < len(everything) else ""))
    if args.list:
        for m in mutants:
            print(describe(m))
        return 0
    if not mutants:
        return 0

    scratch = args.scratch or tempfile.mkdtemp(prefix="mutants-")
    os.makedirs(scratch, exist_ok=True)
    try:
        copied = copy_tree(top, files, scratch)
        print(f"scratch tree: {scratch} ({copied} files copied)", flush=True)
        tree = Tree(scratch, args)
        if not os.path.exists(os.path.join(tree.build, "CMakeCache.txt")):
            print(f"configured in {format_seconds(tree.configure())}", flush=True)
        built, output, seconds = tree.compile(None)
        if not built and not first_error(output, scratch):
            # A program the build runs failed; what the mutants build may still do.
            print("the unmutated build stopped in a program it runs:\n    " +
                  failed_step(output), flush=True)
            built, output, more = tree.compile(args.target)
            seconds += more
        if not built:
            raise RunnerError("the unmutated tree does not build:\n" + tail(output))
        print(f"built in {format_seconds(seconds)}", flush=True)
        unmutated = tree.test(args.timeout or 3600)
        if unmutated.outcome != SURVIVED:
            raise RunnerError("the tests fail on the unmutated tree:\n" + tail(unmutated.output))
        if unmutated.flaky:
            print(f"flaky: {', '.join(unmutated.flaky)} failed once and then passed", flush=True)
        if tree.test_timeout is None:
            tree.test_timeout = max(60, int(5 * unmutated.seconds))
        print(f"the tests pass unmutated in {format_seconds(unmutated.seconds)}; "
              f"limit per mutant {format_seconds(tree.test_timeout)}", flush=True)

        results = []
        width = len(str(len(mutants)))
        for number, mutant in enumerate(mutants, 1):
            result = run_mutant(tree, mutant)
            if result.outcome not in OUTCOMES:
                raise RunnerError(f"{mutant.position()}: no outcome")
            results.append(result)
            print(f"[{number:>{width}}/{len(mutants)}] {describe(mutant)}  {describe_result(result)}",
                  flush=True)
        print_survivors(results)
        print_summary(results, time.monotonic() - started)
        return 0
    finally:
        if not args.scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except RunnerError as e:
        print(f"mutants: {e}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
    except BrokenPipeError:
        # The reader of the listing went away, as `| head` does.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
