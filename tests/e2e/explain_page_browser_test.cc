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
    const std::string head = "<section class=\"return\" id=\"return-" + std::to_string(i + 1);
    const std::size_t begin = dom.output.find(head);
    ASSERT_NE(begin, std::string::npos) << files[i];
    const std::size_t end = dom.output.find("</section>", begin);
    const std::string section = dom.output.substr(begin, end - begin);
    EXPECT_NE(section.find(files[i]), std::string::npos);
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
        ASSERT_EQ(shown.size(), r.contains("form_1989") ? 2u : 1u) << files[i] << r;
        for (const auto& e : shown) {
          EXPECT_EQ(e.at("data-fate"), r.at("fate")) << files[i] << r;
          if (r.contains("form_1989")) {
            EXPECT_EQ(e.at("data-form-1989"), number_text(r.at("form_1989"))) << files[i] << r;
          } else {
            EXPECT_EQ(e.count("data-form-1989"), 0u) << files[i] << r;
          }
        }
      }
      if (r.at("record_kind") == "line") {
        const auto& shown = by_record["line " + number_text(r.at("record"))];
        ASSERT_EQ(shown.size(), r.contains("form_1989") ? 2u : 1u) << files[i] << r;
        for (const auto& e : shown) {
          EXPECT_EQ(e.at("data-form"), number_text(r.at("form"))) << files[i] << r;
          EXPECT_EQ(e.at("data-line"), number_text(r.at("line_number"))) << files[i] << r;
          EXPECT_EQ(e.at("data-fate"), r.at("fate")) << files[i] << r;
          if (r.contains("form_1989")) {
            EXPECT_EQ(e.at("data-line-1989"), number_text(r.at("line_number_1989")))
                << files[i] << r;
          } else {
            EXPECT_EQ(e.count("data-line-1989"), 0u) << files[i] << r;
          }
        }
      }
    }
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

}  // namespace
