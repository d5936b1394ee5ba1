// The batch report of the built program, read back by Python's own JSON
// reader: what it says of each file of a mixed batch is what the run wrote,
// and asking for it changes nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "tests/e2e/run_program.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/small_batch.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Bytes;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::small_return;
using testing_support::TempDir;

bool have_python() {
  return std::system("python3 -c 'import json' >/dev/null 2>&1") == 0;
}

// The 1988 returns lie this deep on drive A:, so that a name of twelve
// characters makes a DOS path longer than the 69 characters it may hold.
const std::string kDeepHost = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFF/G";
const std::string kDeepDos = "A:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFF\\G";

// A return one line longer than small_return: its 1989 return is of the size
// whose flush fails.
constexpr long kFailingSize = 41 + 3949 + 47 + 11 + 11;

// Sound returns, one under a long host name with a short alias and one
// whose host name is not ASCII, a damaged one, one whose 1989 return is
// read-only, one whose path cannot be held, one whose flush fails and,
// unless we are root, one that cannot be read.
void write_mixed_batch(const TempDir& dir) {
  ASSERT_EQ(kDeepDos.size(), 57u);
  dir.make_dir("in/" + kDeepHost);
  dir.make_dir("out");
  const std::string in = "in/" + kDeepHost + "/";
  dir.write(in + "SOUND.R88", small_return(1));
  dir.write(in + "jo.smith.1988.r88", small_return(2));
  dir.write(in + "n\xc3\xa9.r88", small_return(3));
  dir.write(in + "BAD.R88", testing_support::damaged_return());
  dir.write(in + "LOCKED.R88", small_return(4));
  dir.write("out/LOCKED.R89", {'o', 'l', 'd'});
  ::chmod((dir / "out/LOCKED.R89").c_str(), 0444);
  dir.write(in + "UNOPENED.R88", small_return(5));
  dir.write(in + "FAILS.R88",
            testing_support::return_of_records("form form_type=1\n"
                                               "  line line_number=0 amount=6\n"
                                               "  line line_number=0 amount=6\n"));
  if (::geteuid() != 0) {
    dir.write(in + "SECRET.R88", small_return(7));
    ::chmod((dir / (in + "SECRET.R88")).c_str(), 0);
  }
}

ProgramRun batch_run(const TempDir& dir, const std::vector<std::string>& env) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = {"-!", "-2", "-A" + kDeepDos, "-CB:"};
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
             "LD_PRELOAD=" DISK_STAND_IN,
             "CONVERT_TEST_FAIL_FLUSH_SIZE=" + std::to_string(kFailingSize),
             "ASAN_OPTIONS=verify_asan_link_order=0"};
  run.env.insert(run.env.end(), env.begin(), env.end());
  return run;
}

// Reads the report with Python's json module, which refuses anything that
// is not JSON, and gives each object as one line of fields split by tabs,
// the host paths as the bytes they stand for. Checks that every line ends
// in a newline and holds exactly the fields of its kind.
const char kReadReport[] = R"(
import json, sys
text = open(sys.argv[1], 'rb').read().decode('ascii')
assert text.endswith('\n'), 'the last line is not ended'
file_keys = {'dos_name', 'dos_path', 'host_path', 'dos_path_1989', 'host_path_1989',
             'result', 'meaning', 'forms', 'lines'}
totals_keys = ['files', 'converted', 'refused', 'failed', 'exit_code', 'directory', 'drives']
counts = totals_keys[:5]
format = {'name': 'retconvert-report', 'version': 1}
out = sys.stdout.buffer
for line in text.splitlines():
    o = json.loads(line)
    assert list(o)[-1] == 'format' and o.pop('format') == format, line
    if 'dos_path' in o:
        assert set(o) - {'damage', 'damage_detail'} == file_keys, sorted(o)
        damaged = o['meaning'] == '1988 tax return is damaged'
        assert ('damage' in o) == damaged and ('damage_detail' in o) == damaged, o
        if damaged:
            d = o['damage_detail']
            assert list(d) == ['condition', 'record', 'offset', 'text'], d
            assert o['damage'].endswith(': ' + d['text']), o
        def field(v):
            if v is None: return b'-'
            if isinstance(v, str): return v.encode('latin-1')
            assert isinstance(v, int)
            return str(v).encode()
        out.write(b'\t'.join(field(o.get(k)) for k in
                             ['dos_name', 'dos_path', 'host_path', 'dos_path_1989',
                              'host_path_1989', 'result', 'meaning', 'damage', 'forms',
                              'lines']) + b'\n')
    else:
        assert list(o) == totals_keys, list(o)
        assert all(isinstance(o[k], int) for k in counts)
        assert isinstance(o['directory'], str) and isinstance(o['drives'], dict)
        assert all(len(k) == 1 and isinstance(v, str) for k, v in o['drives'].items())
        out.write(b'\t'.join([b'totals'] + [str(o[k]).encode() for k in counts] +
                             [o['directory'].encode('latin-1')] +
                             [(k + '=' + v).encode('latin-1') for k, v in o['drives'].items()]) +
                  b'\n')
)";

struct Told {
  std::string dos_name, dos_path, host_path, dos_path_1989, host_path_1989;
  int result = -1;
  std::string meaning, damage;
  int forms = -1, lines = -1;
};

struct Report {
  std::vector<Told> files;
  std::vector<int> totals;          // empty when the report has no last line
  std::string directory;            // where the run was, as its last line says
  std::vector<std::string> drives;  // LETTER=host directory
  std::string errors;               // what Python said when it could not read it
};

Report read_report(const std::string& path) {
  ProgramRun run;
  run.program = "/usr/bin/env";
  run.args = {"python3", "-c", kReadReport, path};
  const ProgramResult read = run_program(run);
  Report report;
  if (read.exit_code != 0) {
    report.errors = read.errors.empty() ? "python3 failed" : read.errors;
    return report;
  }
  std::istringstream lines(read.output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() >= 7 && f[0] == "totals") {
      for (std::size_t i = 1; i < 6; ++i) report.totals.push_back(std::stoi(f[i]));
      report.directory = f[6];
      report.drives.assign(f.begin() + 7, f.end());
    } else if (f.size() == 10) {
      report.files.push_back({f[0], f[1], f[2], f[3], f[4], std::stoi(f[5]), f[6], f[7],
                              std::stoi(f[8]), std::stoi(f[9])});
    } else {
      report.errors += "a line of " + std::to_string(f.size()) + " fields: " + line + "\n";
    }
  }
  return report;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The form and line records of a 1989 return on the disk.
std::pair<int, int> records_of(const std::string& path) {
  const std::string bytes = file_text(path);
  int forms = 0;
  int lines = 0;
  for (std::size_t at = 41 + 3949; at + 3 <= bytes.size();) {
    const std::size_t length =
        static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    forms += bytes[at + 2] == 'F';
    lines += bytes[at + 2] == 'D';
    at += length == 0 ? bytes.size() : length;
  }
  return {forms, lines};
}

// What retfile says of a 1988 return: "OK" or the reason convert refuses it.
std::string retfile_reason(const std::string& path) {
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = {"check", path};
  const std::string said = run_program(run).output;
  const std::string head = path + ": ";
  EXPECT_EQ(said.rfind(head, 0), 0u) << said;
  return said.substr(head.size(), said.size() - head.size() - 1);
}

struct Expected {
  std::string host_name;  // in the deep directory of drive A:
  int result;
  std::string meaning;
  std::string name_1989;  // in out/, empty when no 1989 return is there
};

TEST(BatchReport, TellsWhatBecameOfEachFileOfAMixedBatch) {
  if (!have_python()) GTEST_SKIP() << "python3 is not installed: the report is not read back";
  for (const char* grouping : {"1", "0"}) {
    TempDir dir;
    write_mixed_batch(dir);
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const std::string deep = root + "/in/" + kDeepHost + "/";
    const ProgramResult run = run_program(batch_run(
        dir, {"CONVERT_REPORT=report.jsonl", std::string("CONVERT_GROUP_COMMIT=") + grouping}));
    const Report report = read_report(dir / "report.jsonl");
    ASSERT_EQ(report.errors, "") << grouping;

    std::map<std::string, Expected> expected = {
        {"SOUND.R88", {"SOUND.R88", 0, "converted", "SOUND.R89"}},
        {"JO~JWK.R88", {"jo.smith.1988.r88", 0, "converted", "JO~JWK.R89"}},
        // Bytes from 0x80 up may stand in a DOS name.
        {"N\xc3\xa9.R88", {"n\xc3\xa9.r88", 0, "converted", "N\xc3\xa9.R89"}},
        {"BAD.R88", {"BAD.R88", 10, "1988 tax return is damaged", ""}},
        {"LOCKED.R88", {"LOCKED.R88", 8, "cannot open 1989 tax return", "LOCKED.R89"}},
        {"UNOPENED.R88", {"UNOPENED.R88", 7, "cannot open 1988 tax return", ""}},
        {"FAILS.R88", {"FAILS.R88", 9, "cannot write 1989 tax return", ""}},
    };
    if (::geteuid() != 0) {
      expected["SECRET.R88"] = {"SECRET.R88", 7, "cannot open 1988 tax return", ""};
    }
    ASSERT_EQ(report.files.size(), expected.size()) << grouping;
    for (const Told& told : report.files) {
      ASSERT_EQ(expected.count(told.dos_name), 1u) << told.dos_name;
      const Expected& e = expected.at(told.dos_name);
      const std::string shown = std::string(grouping) + " " + told.dos_name;
      EXPECT_EQ(told.dos_path, kDeepDos + "\\" + told.dos_name) << shown;
      EXPECT_EQ(told.host_path, deep + e.host_name) << shown;
      const std::string dos_1989 = told.dos_name.substr(0, told.dos_name.size() - 1) + "9";
      EXPECT_EQ(told.dos_path_1989, "B:\\" + dos_1989) << shown;
      EXPECT_EQ(told.result, e.result) << shown;
      EXPECT_EQ(told.meaning, e.meaning) << shown;
      EXPECT_EQ(told.host_path_1989, e.name_1989.empty() ? "-" : root + "/out/" + e.name_1989)
          << shown;
      EXPECT_EQ(told.damage, e.result == 10 ? retfile_reason(told.host_path) : "-") << shown;
      if (e.result == 0) {
        EXPECT_EQ(records_of(told.host_path_1989), std::make_pair(told.forms, told.lines)) << shown;
        EXPECT_EQ(told.forms, 1) << shown;
      } else {
        EXPECT_EQ(std::make_pair(told.forms, told.lines), std::make_pair(0, 0)) << shown;
      }
    }
    EXPECT_EQ(file_text(dir / "out/LOCKED.R89"), "old");
    EXPECT_EQ(dir.list("out").size(), 4u) << grouping;

    const int failed = ::geteuid() != 0 ? 4 : 3;
    EXPECT_EQ(report.totals,
              (std::vector<int>{static_cast<int>(expected.size()), 3, 1, failed, run.exit_code}));
    // The last line names the run: where it ran, and its drives.
    EXPECT_EQ(report.directory, root);
    EXPECT_EQ(report.drives,
              (std::vector<std::string>{"A=" + root + "/in", "B=" + root + "/out", "C=" + root}));
    EXPECT_EQ(run.exit_code, report.files.back().result);
  }
}

TEST(BatchReport, AskingForItChangesNeitherTheScreenNorTheExitCodeNorTheFiles) {
  const struct {
    std::string report;
    std::vector<std::string> args;  // none: the mixed batch's own
  } cases[] = {
      {"CONVERT_REPORT=report.jsonl", {}},
      {"CONVERT_REPORT=-", {}},
      {"CONVERT_REPORT=report.jsonl", {"-!", "-2", "-AQ:"}},
      {"CONVERT_REPORT=report.jsonl", {"NAME"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> screens;
    std::vector<ProgramResult> results;
    std::vector<std::vector<std::string>> outputs;
    for (const std::string& env : {std::string("CONVERT_GROUP_COMMIT=1"), c.report}) {
      TempDir dir;
      write_mixed_batch(dir);
      ProgramRun run = batch_run(dir, {env});
      if (!c.args.empty()) run.args = c.args;
      results.push_back(run_program(run));
      std::vector<std::string> files;
      for (const std::string& name : dir.list("out"))
        files.push_back(name + ":" + file_text(dir / ("out/" + name)));
      outputs.push_back(files);
    }
    EXPECT_EQ(results[1].exit_code, results[0].exit_code) << c.report;
    EXPECT_EQ(results[1].output, results[0].output) << c.report;
    EXPECT_EQ(outputs[1], outputs[0]) << c.report;
    if (c.report == "CONVERT_REPORT=-") {
      // Standard error is the report, ended by its totals.
      EXPECT_EQ(results[0].errors, "");
      EXPECT_NE(results[1].errors.find("\n{\"files\":"), std::string::npos) << results[1].errors;
      EXPECT_EQ(results[1].errors.back(), '\n');
    } else {
      EXPECT_EQ(results[1].errors, "") << c.report;
    }
  }
}

TEST(BatchReport, AReportThatCannotBeOpenedIsToldAndTheBatchRunsWithoutIt) {
  const struct {
    std::string name;
    std::function<void(const TempDir&)> prepare;
    std::string warning;
  } cases[] = {
      {"missing/report.jsonl", [](const TempDir&) {},
       "cannot open missing/report.jsonl: No such file or directory"},
      {"link.jsonl",
       [](const TempDir& dir) {
         ASSERT_EQ(::symlink("elsewhere.jsonl", (dir / "link.jsonl").c_str()), 0);
       },
       "cannot open link.jsonl: Too many levels of symbolic links"},
      // Opening it would empty a return, or put one in the batch.
      {"SOUND.R88", [](const TempDir&) {}, "SOUND.R88 would be taken for a return file"},
      {"out/report.r89", [](const TempDir&) {}, "out/report.r89 would be taken for a return file"},
      {"notes.R88.old.r88 json", [](const TempDir&) {},
       "notes.R88.old.r88 json would be taken for a return file"},
      // No byte of the name reaches the terminal as a control.
      {"missing/\x1b]0;owned\x07\x7f.jsonl", [](const TempDir&) {},
       "cannot open missing/\\x1b]0;owned\\x07\\x7f.jsonl: No such file or directory"},
      {"/dev/fd/9", [](const TempDir&) {}, "cannot write /dev/fd/9: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    TempDir plain_dir;
    write_mixed_batch(plain_dir);
    const ProgramResult plain = run_program(batch_run(plain_dir, {}));
    TempDir dir;
    write_mixed_batch(dir);
    c.prepare(dir);
    dir.write("SOUND.R88", small_return(9));
    const ProgramResult run = run_program(batch_run(dir, {"CONVERT_REPORT=" + c.name}));
    EXPECT_EQ(run.errors,
              "retconvert: CONVERT_REPORT: " + c.warning + "; the batch runs without a report\n");
    EXPECT_EQ(run.exit_code, plain.exit_code) << c.name;
    EXPECT_EQ(run.output, plain.output) << c.name;
    EXPECT_EQ(dir.read("SOUND.R88"), small_return(9)) << c.name;
    for (const char* made :
         {"elsewhere.jsonl", "missing", "out/report.r89", "notes.R88.old.r88 json"}) {
      EXPECT_FALSE(dir.exists(made)) << c.name << ": " << made;
    }
  }
}

TEST(BatchPage, APageNamedLikeAReturnIsToldAndTheBatchRunsWithoutIt) {
  // Written, the page would replace a return the batch has just written or
  // is about to read, or another batch would find it.
  for (const std::string name : {"SOUND.R89", "SOUND.R88", "page.r88", "notes.r89 old"}) {
    TempDir plain_dir;
    plain_dir.write("SOUND.R88", small_return(1));
    ProgramRun plain_run;
    plain_run.program = CONVERT_BINARY;
    plain_run.args = {"-!", "-2"};
    plain_run.cwd = plain_dir.path();
    const ProgramResult plain = run_program(plain_run);
    ASSERT_EQ(plain.exit_code, 0) << plain.errors;
    TempDir dir;
    dir.write("SOUND.R88", small_return(1));
    ProgramRun run = plain_run;
    run.cwd = dir.path();
    run.env = {"CONVERT_HTML=" + name};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.errors, "retconvert: CONVERT_HTML: " + name +
                                 " would be taken for a return file; the batch runs without a "
                                 "page\n");
    EXPECT_EQ(result.exit_code, 0) << name;
    EXPECT_EQ(result.output, plain.output) << name;
    EXPECT_EQ(dir.read("SOUND.R88"), small_return(1)) << name;
    EXPECT_EQ(dir.read("SOUND.R89"), plain_dir.read("SOUND.R89")) << name;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"SOUND.R88", "SOUND.R89"})) << name;
  }
}

#ifdef CONVERT_E2E_ON_WINE
// On Windows the reason is the system's own words, and a drive letter or a
// backslash ends a folder's name too; the name is escaped all the same.
TEST(WindowsReport, AReportThatCannotBeOpenedIsToldInTheSystemsWordsAndEscaped) {
  const struct {
    std::string name;
    std::string told;  // what the line says before the reason, if it has one
    bool reason;
    bool link = false;  // the name is a link to a file that holds "kept"
  } cases[] = {
      {"missing/\x1b]0;owned\x07\x7f.jsonl",
       "cannot open missing/\\x1b]0;owned\\x07\\x7f.jsonl: ", true},
      {"out\\report.r89", "out\\report.r89 would be taken for a return file", false},
      {"B:report.R88\x1b[2J", "B:report.R88\\x1b[2J would be taken for a return file", false},
      // Wine shows the link as the file it leads to; that file stays as it was.
      {"link.jsonl", "cannot open link.jsonl: ", true, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing_support::write_small_batch(dir, 2);
    if (c.link) {
      dir.write("elsewhere.jsonl", {'k', 'e', 'p', 't'});
      ASSERT_EQ(::symlink("elsewhere.jsonl", (dir / c.name).c_str()), 0);
    }
    ProgramRun run;
    run.program = CONVERT_BINARY;
    run.args = {"-!", "-2", "-AA:", "-CB:"};
    run.cwd = dir.path();
    run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
               "CONVERT_REPORT=" + c.name};
    const ProgramResult result = run_program(run);
    const std::string start = "retconvert: CONVERT_REPORT: " + c.told;
    const std::string end = "; the batch runs without a report\n";
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result.errors.rfind(start, 0), 0u) << result.errors;
    ASSERT_GE(result.errors.size(), start.size() + end.size());
    EXPECT_EQ(result.errors.substr(result.errors.size() - end.size()), end) << result.errors;
    const std::string reason =
        result.errors.substr(start.size(), result.errors.size() - start.size() - end.size());
    EXPECT_EQ(reason.empty(), !c.reason) << result.errors;
    EXPECT_EQ(result.errors.find_first_of("\x07\x1b\r"), std::string::npos) << result.errors;
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(dir.list("out").size(), 2u);
    if (c.link) {
      EXPECT_EQ(dir.read("elsewhere.jsonl"), (std::vector<unsigned char>{'k', 'e', 'p', 't'}));
    }
  }
}
#endif

// A report sent to the null device, emptied or appended to, is no file and
// no link: the batch runs as with any report, and nothing is told.
TEST(BatchReport, TheNullDeviceTakesTheReport) {
#ifdef CONVERT_E2E_ON_WINE
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  for (const char* append : {"0", "1"}) {
    SCOPED_TRACE(std::string("CONVERT_REPORT_APPEND=") + append);
    TempDir dir;
    testing_support::write_small_batch(dir, 2);
    ProgramRun run;
    run.program = CONVERT_BINARY;
    run.args = {"-!", "-2", "-AA:", "-CB:"};
    run.cwd = dir.path();
    run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
               "CONVERT_REPORT=" + device, std::string("CONVERT_REPORT_APPEND=") + append};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(dir.list("out").size(), 2u);
  }
}

// The report's lines among what a shell script's redirection caught.
std::vector<std::string> json_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '{') lines.push_back(line);
  }
  return lines;
}

// A shell that runs the converter on a batch of three, the report given as
// a descriptor the shell opened.
ProgramResult run_in_shell(const TempDir& dir, const std::string& script) {
  testing_support::write_small_batch(dir, 3);
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", script, CONVERT_BINARY};
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out"};
  return run_program(run);
}

TEST(BatchReport, GoesToTheDescriptorsAndStandardStreamsTheCallerOpened) {
  const struct {
    std::string report;
    std::string redirection;
    std::string caught;  // the file the redirection wrote
    int kept_lines;      // lines the file held before, which stay
  } cases[] = {
      {"/dev/fd/3", "3>caught.txt", "caught.txt", 0},
      {"/dev/fd/3", "3>>caught.txt", "caught.txt", 1},
      {"/dev/stdout", ">caught.txt", "caught.txt", 0},
      {"/dev/stderr", "2>caught.txt", "caught.txt", 0},
      {"-", "2>>caught.txt", "caught.txt", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.kept_lines > 0) dir.write(c.caught, {'{', '}', '\n'});
    const ProgramResult run = run_in_shell(
        dir, "CONVERT_REPORT=" + c.report + " \"$0\" -! -2 -AA: -CB: " + c.redirection);
    const std::string shown = c.report + " " + c.redirection;
    EXPECT_EQ(run.exit_code, 0) << shown << run.errors;
    const std::vector<std::string> lines = json_lines(file_text(dir / c.caught));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.kept_lines + 4)) << shown;
    EXPECT_EQ(lines[static_cast<std::size_t>(c.kept_lines)].rfind("{\"dos_name\":\"R0000.R88\"", 0),
              0u)
        << shown;
    EXPECT_EQ(lines.back().rfind("{\"files\":3,\"converted\":3,", 0), 0u) << shown;
  }
  // A descriptor open only for reading is told, and the batch runs without.
  TempDir dir;
  dir.write("input.txt", {'x'});
  const ProgramResult run =
      run_in_shell(dir, "CONVERT_REPORT=/dev/fd/3 \"$0\" -! -2 -AA: -CB: 3<input.txt");
  EXPECT_EQ(run.errors,
            "retconvert: CONVERT_REPORT: cannot write /dev/fd/3: open only for reading; the batch "
            "runs without a report\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(file_text(dir / "input.txt"), "x");
}

// Runs at once that append to one report each leave every line whole.
TEST(BatchReport, RunsThatAppendToOneReportKeepEveryLineWhole) {
  TempDir dir;
  constexpr int kRuns = 6;
  constexpr int kFiles = 150;
  std::string script = "printf '{\"earlier\":1}\\n' >report.jsonl\n";
  for (int i = 0; i < kRuns; ++i) {
    const std::string folder = "run" + std::to_string(i);
    script += "mkdir " + folder + " && cp in/* " + folder + "/ && (cd " + folder +
              " && CONVERT_REPORT=../report.jsonl CONVERT_REPORT_APPEND=1 \"$0\" -! -2 >/dev/null) "
              "&\n";
  }
  script += "wait\n";
  testing_support::write_small_batch(dir, kFiles);
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", script, CONVERT_BINARY};
  run.cwd = dir.path();
  const ProgramResult result = run_program(run);
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.errors, "");
  const std::string text = file_text(dir / "report.jsonl");
  std::istringstream lines(text);
  int files = 0;
  int totals = 0;
  std::string first;
  for (std::string line; std::getline(lines, line);) {
    if (first.empty()) first = line;
    if (line.rfind("{\"dos_name\":\"R", 0) == 0 && line.back() == '}') ++files;
    if (line.rfind("{\"files\":150,\"converted\":150,", 0) == 0 && line.back() == '}') ++totals;
  }
  EXPECT_EQ(first, "{\"earlier\":1}");
  EXPECT_EQ(files, kRuns * kFiles);
  EXPECT_EQ(totals, kRuns);
  if (have_python()) {
    // Python's reader takes the whole file: every line is JSON.
    dir.write("runs.jsonl", Bytes(text.begin() + static_cast<long>(first.size()) + 1, text.end()));
    EXPECT_EQ(read_report(dir / "runs.jsonl").errors, "");
  }
}

// The batch of DIR/in converted into DIR/out with a report, under one more
// setting.
ProgramRun small_batch_run(const TempDir& dir, const std::string& setting) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = {"-!", "-2", "-AA:", "-CB:"};
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
             "CONVERT_REPORT=report.jsonl", setting};
  return run;
}

TEST(Settings, AValueNeitherZeroNorOneIsToldAndTheDefaultKept) {
  const struct {
    std::string setting;
    std::string warning;  // empty: none
  } cases[] = {
      {"CONVERT_GROUP_COMMIT=0", ""},
      {"CONVERT_GROUP_COMMIT=1", ""},
      {"CONVERT_GROUP_COMMIT=", ""},
      {"CONVERT_GROUP_COMMIT=no",
       "retconvert: CONVERT_GROUP_COMMIT: \"no\" is neither 0 nor 1; taken as 1\n"},
      {"CONVERT_GROUP_COMMIT=00",
       "retconvert: CONVERT_GROUP_COMMIT: \"00\" is neither 0 nor 1; taken as 1\n"},
      {"CONVERT_GROUP_COMMIT=\x1b[2J",
       "retconvert: CONVERT_GROUP_COMMIT: \"\\x1b[2J\" is neither 0 nor 1; taken as 1\n"},
      {"CONVERT_REPORT_APPEND=yes",
       "retconvert: CONVERT_REPORT_APPEND: \"yes\" is neither 0 nor 1; taken as 0\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing_support::write_small_batch(dir, 2);
    const ProgramRun run = small_batch_run(dir, c.setting);
    dir.write("report.jsonl", {'{', '}', '\n'});
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.errors, c.warning) << c.setting;
    EXPECT_EQ(result.exit_code, 0) << c.setting;
    EXPECT_EQ(dir.list("out").size(), 2u) << c.setting;
    // Not appended to unless asked with 1.
    EXPECT_EQ(file_text(dir / "report.jsonl").rfind("{\"dos_name\"", 0), 0u) << c.setting;
  }
}

// A damaged return first, then sound ones: by DOS's rule the batch ends
// with 0, the last file's code; CONVERT_EXIT=any ends it with the damage's.
TEST(Settings, ConvertExitAnyEndsWithTheLastFailure) {
  const struct {
    std::string setting;
    int exit_code;
    std::string warning;
  } cases[] = {
      {"CONVERT_EXIT=", 0, ""},
      {"CONVERT_EXIT=last", 0, ""},
      {"CONVERT_EXIT=any", 10, ""},
      {"CONVERT_EXIT=ANY", 0,
       "retconvert: CONVERT_EXIT: \"ANY\" is neither any nor last; the exit code is the last "
       "file's\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    testing_support::write_small_batch(dir, 3);
    dir.write("in/R0000.R88", testing_support::damaged_return());
    const ProgramRun run = small_batch_run(dir, c.setting);
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.setting;
    EXPECT_EQ(result.errors, c.warning) << c.setting;
    EXPECT_NE(file_text(dir / "report.jsonl").find("\"exit_code\":" + std::to_string(c.exit_code)),
              std::string::npos)
        << c.setting;
    EXPECT_EQ(dir.list("out").size(), 2u) << c.setting;
  }
}

// A batch of two from DIR/in into DIR/out with a report, whose folders are
// moved into DIR/moved, when `move` says so, while the banner waits for its
// key: after the run has found and held them.
ProgramRun run_moving_the_folders(const TempDir& dir, bool move) {
  testing_support::write_small_batch(dir, 2);
  dir.make_dir("moved");
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = {"-2", "-AA:\\", "-CB:\\"};
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
             "CONVERT_REPORT=report.jsonl", "CONVERT_SCREEN=text"};
  run.input = "k";
  run.input_when = [&dir, move](const std::string& output) {
    if (output.find("Press any key") == std::string::npos) return false;
    if (move) {
      std::filesystem::rename(dir / "in", dir / "moved/in");
      std::filesystem::rename(dir / "out", dir / "moved/out");
    }
    return true;
  };
  return run;
}

// Both folders are moved while the run holds them: the returns are read
// from, and written into, the folders where they are now, and the report
// names them there.
TEST(BatchReport, TheHostPathsAreWhereTheFilesAreAfterTheirFoldersMoved) {
  TempDir dir;
  const ProgramRun run = run_moving_the_folders(dir, true);
  const std::string root = std::filesystem::canonical(dir.path()).string();
  const ProgramResult result = run_program(run);
  ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
  EXPECT_TRUE(dir.exists("moved/out/R0001.R89"));
  const std::string text = file_text(dir / "report.jsonl");
  for (const char* name : {"R0000", "R0001"}) {
    EXPECT_NE(text.find("\"host_path\":\"" + root + "/moved/in/" + name + ".R88\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"host_path_1989\":\"" + root + "/moved/out/" + name + ".R89\""),
              std::string::npos)
        << text;
  }
}

// Where /proc is not mounted the host cannot ask where a folder is now: the
// path it was found by names it while it is still there, and after a move
// nothing does.
TEST(BatchReport, WithoutProcTheHostPathsAreThoseTheFoldersWereFoundBy) {
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "folders moved during the run" : "folders in place");
    TempDir dir;
    ProgramRun run = run_moving_the_folders(dir, move);
    run.env.insert(run.env.end(), {"LD_PRELOAD=" DISK_STAND_IN, "CONVERT_TEST_NO_PROC=1",
                                   "ASAN_OPTIONS=verify_asan_link_order=0"});
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
    const std::string text = file_text(dir / "report.jsonl");
    for (const char* name : {"R0000", "R0001"}) {
      const std::string in = move ? "null" : "\"" + root + "/in/" + name + ".R88\"";
      const std::string out = move ? "null" : "\"" + root + "/out/" + name + ".R89\"";
      EXPECT_NE(text.find("\"host_path\":" + in + ","), std::string::npos) << text;
      EXPECT_NE(text.find("\"host_path_1989\":" + out + ","), std::string::npos) << text;
    }
  }
}

TEST(BatchReport, EveryFileShownIsToldAtOnceSoAReaderCanFollowTheBatch) {
  TempDir dir;
  testing_support::write_small_batch(dir, 3000);
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = {"-2", "-AA:", "-CB:"};
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
             "CONVERT_REPORT=report.jsonl"};
  // Ended once a reader of the report, as tail -f is, sees three files.
  const std::string report_path = dir / "report.jsonl";
  std::size_t seen = 0;
  run.signal_when = [&](int) {
    const std::string text = file_text(report_path);
    seen = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return seen >= 3;
  };
  run.signal_to_send = SIGTERM;
  const ProgramResult result = run_program(run);
  ASSERT_EQ(result.signal, SIGTERM) << "the batch ended before the signal came";

  std::vector<std::string> shown;
  std::istringstream screen(result.output);
  const std::string tag = " Converting... B:\\";
  for (std::string line; std::getline(screen, line);) {
    // The screen's last row comes again as the signal ends the run.
    if (line.rfind(tag, 0) != 0) continue;
    const std::string name = line.substr(tag.size());
    if (shown.empty() || shown.back() != name) shown.push_back(name);
  }
  const std::string text = file_text(report_path);
  std::vector<std::string> told;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string head = "{\"dos_name\":\"R";
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;  // no totals: the run did not end
    told.push_back(line.substr(head.size() - 1, 5) + ".R89");
  }
  EXPECT_EQ(text.back(), '\n');
  EXPECT_GE(told.size(), 3u);
  // The signal may come between a file's lines and its report line.
  ASSERT_TRUE(shown.size() == told.size() || shown.size() == told.size() + 1)
      << shown.size() << " shown, " << told.size() << " told";
  for (std::size_t i = 0; i < told.size(); ++i) {
    EXPECT_EQ(told[i], shown[i]);
    EXPECT_TRUE(dir.exists("out/" + told[i])) << told[i];
  }
  if (have_python()) {
    EXPECT_EQ(read_report(report_path).errors, "");
  }
}

// The lines of the README's sh block in its section on the report.
std::string readme_report_commands() {
  std::istringstream readme(file_text(std::string(SOURCE_DIR) + "/README.md"));
  std::string commands;
  bool in_section = false;
  bool in_block = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) in_section = line.find("The report") != std::string::npos;
    if (!in_section) continue;
    if (in_block && line == "```") break;
    if (in_block) commands += line + "\n";
    if (line == "```sh") in_block = true;
  }
  return commands;
}

TEST(BatchReport, TheReadmesExampleTellsTheReturnsThatDidNotConvert) {
  if (std::system("jq --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "jq is not installed: the README's example is not run";
  }
  const std::string commands = readme_report_commands();
  ASSERT_NE(commands.find("CONVERT_REPORT=report.jsonl retconvert"), std::string::npos) << commands;
  const std::string bin = std::filesystem::path(CONVERT_BINARY).parent_path().string();
  for (const bool with_damaged : {true, false}) {
    TempDir dir;
    dir.write("jo.smith.1988.r88", small_return());
    if (with_damaged) {
      dir.write("BAD.R88", testing_support::damaged_return());
    }
    const std::string root = std::filesystem::canonical(dir.path()).string();
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {"-c", "PATH=\"$0:$PATH\"\n" + commands, bin};
    run.cwd = dir.path();
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.errors, "") << with_damaged;
    const std::string refused =
        root +
        "/BAD.R88: 1988 tax return is damaged record 1 at byte 2,343: a record of length 2, "
        "shorter than 3\n";
    EXPECT_EQ(result.output.find(refused) != std::string::npos, with_damaged) << result.output;
    EXPECT_EQ(result.output.find("every return converted\n") != std::string::npos, !with_damaged)
        << result.output;
    EXPECT_EQ(result.exit_code, with_damaged ? 1 : 0);
  }
}

}  // namespace
