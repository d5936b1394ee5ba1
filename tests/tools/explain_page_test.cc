// explain's HTML page: what it says of each form and line is what the JSON
// says, and nothing taken from a return or a name can become markup.
#include "tools/retfile/explain_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/page_elements.h"
#include "tools/retfile/explain.h"

namespace {

using nlohmann::json;
using retfile::ExplainOptions;
using retfile::Year;
using testing_support::fated_elements;

// A file that cannot be opened gives an empty string, with no failure recorded here.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

retfile::Bytes from_text(const std::string& text) {
  const retfile::MakeResult made = retfile::make_from_text(text, Year::y1988);
  // The streamed message is evaluated only when the check fails, so the error is read only when
  // there is one.
  EXPECT_FALSE(made.error) << made.error->line << ": " << made.error->message;
  return made.bytes;
}

retfile::Bytes example(const std::string& name) {
  return from_text(read_text(std::string(EXAMPLES_DIR) + "/" + name + ".txt"));
}

// Both tellings come from the same bytes, name and option, so a difference between them lies in
// the telling alone.
struct Page {
  std::string html;
  json told;  // the same return told as JSON
};

// Explains the file twice. The first call fills a PageReturn for write_page and must leave its
// stream empty; the second has no PageReturn and writes JSON to its stream. As the page holds a
// single return, its link targets begin with return-1.
Page page_of(const retfile::Bytes& file, const std::string& name, char option) {
  ExplainOptions options;
  options.option_level = option;
  std::vector<retfile::PageReturn> returns(1);
  std::ostringstream nothing;
  retfile::explain_bytes(file, name, options, nothing, &returns[0]);
  EXPECT_EQ(nothing.str(), "");
  std::ostringstream html;
  retfile::write_page("page", returns, html);
  options.json = true;
  std::ostringstream text;
  retfile::explain_bytes(file, name, options, text);
  return {html.str(), json::parse(text.str())};
}

// A null becomes the empty text, which is also what the checks below use for an attribute the
// element lacks.
std::string number_text(const json& v) {
  return v.is_null() ? "" : std::to_string(v.get<int>());
}

// Every form and line the JSON tells is on the page with its numbers and
// fate: each in the 1988 tree, and again in the 1989 tree when carried.
TEST(ExplainPage, EveryFormAndLineHoldsTheFactsOfTheJson) {
  for (const std::string name : {"personal", "schedule", "type21", "carry22", "pruned"}) {
    for (const char option : {'1', '2'}) {
      const Page page = page_of(example(name), name, option);
      std::map<std::string, int> seen;  // how often each record is on the page
      std::map<int, json> forms;
      // Keyed by record number, because line numbers can repeat from one form to another.
      std::map<int, json> lines;
      for (const json& r : page.told.at("records")) {
        if (r.at("record_kind") == "form") forms[r.at("form").get<int>()] = r;
        if (r.at("record_kind") == "line") lines[r.at("record").get<int>()] = r;
      }
      for (const auto& e : fated_elements(page.html)) {
        // An element may have a fate without standing for a form or a line; such elements are not
        // compared.
        if (e.count("data-line") == 0 && e.count("data-form") == 0) continue;
        // Line elements carry data-form as well, so data-line has to be asked for first, or lines
        // would be taken for forms.
        if (e.count("data-line")) {
          // A record number that the JSON does not know makes at() throw, which fails the test, so
          // the page cannot show a line of its own invention.
          const json& l = lines.at(std::stoi(e.at("data-record")));
          EXPECT_EQ(e.at("data-form"), number_text(l.at("form"))) << name;
          EXPECT_EQ(e.at("data-line"), number_text(l.at("line_number"))) << name;
          EXPECT_EQ(e.at("data-fate"), l.at("fate")) << name;
          // The expected side is empty for a line without form_1989, so a 1989 number on a line
          // that was not carried fails here.
          EXPECT_EQ(e.count("data-line-1989") ? e.at("data-line-1989") : "",
                    l.contains("form_1989") ? number_text(l.at("line_number_1989")) : "")
              << name;
          // The word before the number keeps the two counts apart, as form 3 and record 3 may both
          // exist.
          ++seen["line " + e.at("data-record")];
        } else {
          const json& f = forms.at(std::stoi(e.at("data-form")));
          EXPECT_EQ(e.at("data-fate"), f.at("fate")) << name;
          EXPECT_EQ(e.count("data-form-1989") ? e.at("data-form-1989") : "",
                    f.contains("form_1989") ? number_text(f.at("form_1989")) : "")
              << name;
          ++seen["form " + e.at("data-form")];
        }
      }
      // This is the other direction, from the JSON to the page: a form that was not met counts 0
      // and fails. A carried form is expected twice, once in each tree.
      for (const auto& [n, f] : forms) {
        EXPECT_EQ(seen["form " + std::to_string(n)], f.contains("form_1989") ? 2 : 1)
            << name << " -" << option << " form " << n;
      }
      for (const auto& [n, l] : lines) {
        // A line record that the JSON ties to no form need not be on the page.
        if (!l.contains("form")) continue;
        EXPECT_EQ(seen["line " + std::to_string(n)], l.contains("form_1989") ? 2 : 1)
            << name << " -" << option << " record " << n;
      }
    }
  }
}

TEST(ExplainPage, ADroppedFormNamesTheFormsThatWentWithItAndLinksItsParentLine) {
  const Page page = page_of(example("pruned"), "pruned", '2');
  // Form 1 (type 5) takes forms 2 and 3 with it; it hangs from line 40 of
  // form 0, which the file does not hold, and form 4 from line 104.
  EXPECT_NE(page.html.find("with it went forms <a href=\"#return-1-f88-2\">2</a>, "
                           "<a href=\"#return-1-f88-3\">3</a>"),
            std::string::npos);
  EXPECT_NE(page.html.find("hangs from line 40 of <a href=\"#return-1-f88-0\">form 0</a>"),
            std::string::npos);
  const Page schedule = page_of(example("schedule"), "schedule", '2');
  // Here the parent line is in the file, so the link goes to the line itself. The next two checks
  // want links to supporting forms in both trees, f88 for 1988 and f89 for 1989.
  EXPECT_NE(schedule.html.find("hangs from <a href=\"#return-1-l88-"), std::string::npos);
  EXPECT_NE(schedule.html.find("; supported by <a href=\"#return-1-f88-"), std::string::npos);
  EXPECT_NE(schedule.html.find("; supported by <a href=\"#return-1-f89-"), std::string::npos);
}

TEST(ExplainPage, ADamagedReturnShowsItsReasonInPlaceOfTheTrees) {
  // A line record too short to hold a line.
  const Page page = page_of(
      from_text("header\nsummary\nform form_type=1\n  record kind=D body=0000\n"), "short", '1');
  // An assertion that stops the test, because the checks below read the reason from this key.
  ASSERT_TRUE(page.told.contains("refused"));
  EXPECT_EQ(page.html.find("data-tree"), std::string::npos);
  // The reason is compared in its escaped form, as the page has to write it.
  EXPECT_NE(page.html.find("<p class=\"refusal\">" +
                           retfile::html_text(page.told.at("refused").get<std::string>())),
            std::string::npos);
  EXPECT_NE(page.html.find("not converted (exit code 10)"), std::string::npos);
}

TEST(ExplainPage, TextsAndNamesCannotBecomeMarkup) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // Markup characters become entities, and control bytes a backslash, x and two hex digits, so a
  // newline shows as \x0a; 0x9b counts as a control too. In the last case 0xe9 becomes U+0398 and
  // 0xb0 becomes U+2591, both written in UTF-8.
  const Case cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
      {"\x1b[2J\n", "\\x1b[2J\\x0a"},
      {"\x9b", "\\x9b"},
      // Above the controls a byte is the PC's glyph, as its screen shows it.
      {"\xe9\xb0", "\xce\x98\xe2\x96\x91"},
  };
  for (const Case& c : cases) EXPECT_EQ(retfile::html_text(c.bytes), c.shown) << c.shown;

  // Markup comes in by two ways at once, the file's name and the text of a line.
  const std::string name = "<img src=x onerror=alert(1)>\xe9.R88";
  const retfile::Bytes file = from_text(
      "year 1988\nheader\nsummary\nform form_type=1 instance=1\n"
      "  line line_number=0 text=\"</td><script>x</script>\"\n");
  const Page page = page_of(file, name, '1');
  // The whole page is searched, so these two checks also require that the page has no img or
  // script tag of its own.
  EXPECT_EQ(page.html.find("<img"), std::string::npos);
  EXPECT_EQ(page.html.find("<script"), std::string::npos);
  EXPECT_NE(page.html.find(retfile::html_text(name)), std::string::npos);
  // The page shows a text value within quotes, and these are escaped along with the text.
  EXPECT_NE(page.html.find("&quot;&lt;/td&gt;&lt;script&gt;x&lt;/script&gt;&quot;"),
            std::string::npos);
}

}  // namespace
