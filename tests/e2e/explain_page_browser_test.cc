// explain's HTML page as a browser shows it: Debian's headless chromium
// reads the page of the example returns, and what it holds is what the JSON
// tells, with no script in it and something to see.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/e2e/run_program.h"
#include "tests/support/page_elements.h"
#include "tests/support/temp_dir.h"

namespace {

using nlohmann::json;
using testing_support::fated_elements;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempDir;

const char* const kExamples[] = {"CARRY22", "PERSONAL", "PRUNED", "SCHEDULE", "TYPE21"};

std::string chromium_on_path() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string program = dir + "/chromium";
    if (!dir.empty() && ::access(program.c_str(), X_OK) == 0) return program;
  }
  return "";
}

ProgramResult run(const TempDir& dir, const std::string& program, std::vector<std::string> args) {
  ProgramRun r;
  r.program = program;
  r.args = std::move(args);
  r.cwd = dir.path();
  r.timeout_s = 60;
  return run_program(r);
}

// chromium with nothing fetched, nothing kept and nothing of its own
// updated; its sandbox will not start for root.
std::vector<std::string> browser_args(const TempDir& dir, const std::string& profile) {
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + (dir / profile)};
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  return args;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string number_text(const json& v) {
  return std::to_string(v.get<int>());
}

// Every form and line the JSON tells of a return is in its section, with
// the JSON's numbers and fate: in the 1988 tree, and in the 1989 tree too
// when carried.
void expect_section_agrees(const std::string& section, const json& doc, const std::string& name) {
  std::map<std::string, std::vector<std::map<std::string, std::string>>> by_record;
  for (const auto& e : fated_elements(section)) {
    if (e.count("data-line")) by_record["line " + e.at("data-record")].push_back(e);
    if (!e.count("data-line") && e.count("data-form")) {
      by_record["form " + e.at("data-form")].push_back(e);
    }
  }
  for (const json& r : doc.at("records")) {
    if (r.at("record_kind") == "form") {
      const auto& shown = by_record["form " + number_text(r.at("form"))];
      ASSERT_EQ(shown.size(), r.contains("form_1989") ? 2u : 1u) << name << r;
      for (const auto& e : shown) {
        EXPECT_EQ(e.at("data-fate"), r.at("fate")) << name << r;
        if (r.contains("form_1989")) {
          EXPECT_EQ(e.at("data-form-1989"), number_text(r.at("form_1989"))) << name << r;
        } else {
          EXPECT_EQ(e.count("data-form-1989"), 0u) << name << r;
        }
      }
    }
    if (r.at("record_kind") == "line") {
      const auto& shown = by_record["line " + number_text(r.at("record"))];
      ASSERT_EQ(shown.size(), r.contains("form_1989") ? 2u : 1u) << name << r;
      for (const auto& e : shown) {
        EXPECT_EQ(e.at("data-form"), number_text(r.at("form"))) << name << r;
        EXPECT_EQ(e.at("data-line"), number_text(r.at("line_number"))) << name << r;
        EXPECT_EQ(e.at("data-fate"), r.at("fate")) << name << r;
        if (r.contains("form_1989")) {
          EXPECT_EQ(e.at("data-line-1989"), number_text(r.at("line_number_1989"))) << name << r;
        } else {
          EXPECT_EQ(e.count("data-line-1989"), 0u) << name << r;
        }
      }
    }
  }
}

// The section of the page's `i`th return, from its head to its end.
std::string section_of(const std::string& page, std::size_t i) {
  const std::string head = "<section class=\"return\" id=\"return-" + std::to_string(i + 1) + "\"";
  const std::size_t begin = page.find(head);
  if (begin == std::string::npos) return "";
  const std::size_t end = page.find("</section>", begin);
  return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(ExplainPageInBrowser, TheExamplesPageHoldsTheJsonsFactsAndNoScript) {
  const std::string chromium = chromium_on_path();
  if (chromium.empty()) GTEST_SKIP() << "needs chromium on PATH (apt-get install chromium)";
  TempDir dir;
  std::vector<std::string> files;
  for (const std::string name : kExamples) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string text = std::string(SOURCE_DIR) + "/examples/" + lower + ".txt";
    ASSERT_EQ(run(dir, RETFILE_BINARY, {"make", text, name + ".R88"}).exit_code, 0) << name;
    files.push_back(name + ".R88");
  }
  std::vector<std::string> args = {"explain", "--html", "-2", "-o", "page.html"};
  args.insert(args.end(), files.begin(), files.end());
  const ProgramResult made = run(dir, RETFILE_BINARY, args);
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  args = {"explain", "--json", "-2"};
  args.insert(args.end(), files.begin(), files.end());
  const ProgramResult told = run(dir, RETFILE_BINARY, args);
  ASSERT_EQ(told.exit_code, 0) << told.errors;

  std::vector<std::string> dump = browser_args(dir, "profile-dom");
  dump.insert(dump.end(), {"--dump-dom", "file://" + (dir / "page.html")});
  const ProgramResult dom = run(dir, chromium, dump);
  ASSERT_EQ(dom.exit_code, 0) << dom.errors;
  ASSERT_NE(dom.output.find("</body></html>"), std::string::npos) << dom.output;
  EXPECT_EQ(dom.output.find("<script"), std::string::npos);
  EXPECT_FALSE(std::regex_search(dom.output, std::regex(" on[a-z]+=")));

  // One section a return, in the order of the files, each checked against
  // the JSON of its return.
  std::stringstream lines(told.output);
  std::string line;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    const json doc = json::parse(line);
    const std::string section = section_of(dom.output, i);
    ASSERT_FALSE(section.empty()) << files[i];
    EXPECT_NE(section.find(files[i]), std::string::npos);
    expect_section_agrees(section, doc, files[i]);
  }

  // A picture that is not blank: the page makes a far larger picture than
  // an empty page of the same size does.
  std::ofstream(dir / "empty.html") << "<!DOCTYPE html><html><body></body></html>\n";
  std::map<std::string, std::size_t> sizes;
  for (const std::string page : {"page", "empty"}) {
    std::vector<std::string> shot = browser_args(dir, "profile-" + page);
    shot.insert(shot.end(), {"--window-size=1000,1400", "--screenshot=" + (dir / page + ".png"),
                             "file://" + (dir / page + ".html")});
    const ProgramResult taken = run(dir, chromium, shot);
    ASSERT_EQ(taken.exit_code, 0) << taken.errors;
    const std::string png = read_file(dir / page + ".png");
    ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << page;
    sizes[page] = png.size();
  }
  EXPECT_GT(sizes["page"], 10 * sizes["empty"]) << sizes["page"] << " " << sizes["empty"];
}

// retconvert draws its batch's page when CONVERT_HTML names a file: the
// index of every file of the batch in its order, a converted return's
// trees as retfile explain draws them, and a damaged one's reason.
TEST(BatchPage, ConvertHtmlDrawsTheWholeBatchOnceItEnds) {
  TempDir dir;
  dir.make_dir("in");
  dir.make_dir("out");
  for (const std::string name : {"pruned", "schedule"}) {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string text = std::string(SOURCE_DIR) + "/examples/" + name + ".txt";
    ASSERT_EQ(run(dir, RETFILE_BINARY, {"make", text, "in/" + upper + ".R88"}).exit_code, 0);
  }
  std::vector<unsigned char> bad = dir.read("in/SCHEDULE.R88");
  bad.resize(3000);
  dir.write("in/BAD.R88", bad);
  ProgramRun batch;
  batch.program = CONVERT_BINARY;
  batch.args = {"-!", "-2", "-AA:", "-CB:"};
  batch.cwd = dir.path();
  batch.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
               "CONVERT_HTML=batch.html"};
  const ProgramResult converted = run_program(batch);
  ASSERT_EQ(converted.exit_code, 0) << converted.errors;
  const std::string page = read_file(dir / "batch.html");
  // The batch's order: BAD, PRUNED, SCHEDULE.
  const std::vector<std::pair<std::string, std::string>> index = {
      {"BAD.R88", "not converted (exit code 10)"},
      {"PRUNED.R88", "converted"},
      {"SCHEDULE.R88", "converted"}};
  for (std::size_t i = 0; i < index.size(); ++i) {
    const std::string row = "<tr><td><a href=\"#return-" + std::to_string(i + 1) + "\">" +
                            dir / ("in/" + index[i].first) + "</a></td><td>" + index[i].second;
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
  EXPECT_EQ(page.find("<script"), std::string::npos);
  const std::string damaged = section_of(page, 0);
  EXPECT_EQ(damaged.find("data-tree"), std::string::npos);
  EXPECT_NE(damaged.find("<p class=\"refusal\">1988 tax return is damaged: record "),
            std::string::npos)
      << damaged;
  for (std::size_t i = 1; i < index.size(); ++i) {
    const ProgramResult told =
        run(dir, RETFILE_BINARY, {"explain", "--json", "-2", "in/" + index[i].first});
    ASSERT_EQ(told.exit_code, 0) << told.errors;
    const std::string section = section_of(page, i);
    EXPECT_NE(section.find("data-tree=\"1989\""), std::string::npos) << index[i].first;
    expect_section_agrees(section, json::parse(told.output), index[i].first);
  }

  // Without CONVERT_HTML there is no page.
  batch.env.pop_back();
  ASSERT_EQ(::unlink((dir / "batch.html").c_str()), 0);
  ASSERT_EQ(run_program(batch).exit_code, 0);
  EXPECT_FALSE(dir.exists("batch.html"));
}

}  // namespace
