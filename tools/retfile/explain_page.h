// A conversion drawn as one HTML page: each return's 1988 and 1989 form
// trees side by side, every form and line with its fate, from what explain
// tells of the converter's own run.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace retfile {

// One line record as explain tells it.
struct PageLine {
  int record = 0;
  std::optional<int> form;  // none before the first form
  std::optional<int> form_1989;
  int line = 0;
  std::optional<int> line_1989;
  int link = 0;
  std::optional<int> link_1989;
  std::string fate;
  std::string reason;
  std::string meaning;
  std::string value;                      // as the text shows it: an amount, a quoted text or hex
  std::optional<std::string> value_1989;  // only when the conversion changed it
};

// One form record as explain tells it.
struct PageForm {
  int record = 0;
  int form = 0;
  int form_type = 0;
  int instance = 0;
  std::optional<int> parent_form;
  int parent_line = 0;
  int parent_line_1989 = 0;
  std::string fate;
  std::string reason;
  std::string meaning;
  std::optional<int> form_1989;
  int form_type_1989 = 0;
  int instance_1989 = 0;
  std::optional<int> parent_form_1989;
};

// A record of a kind the conversion never carries.
struct PageRecord {
  int record = 0;
  int kind = 0;
  std::string meaning;
};

// One return: its names, the verdict, the counts and every record told.
struct PageReturn {
  std::string host_name;  // as the command line or the batch named it
  std::string dos_name;   // as the PC lists it; empty when it has none
  char option_level = '1';
  bool converted = false;  // a batch converted it, beside telling what it would do
  int result = 0;          // what retconvert gives for it; -1 when it was never read
  std::string refusal;     // why retconvert refuses it; empty when it converts
  int forms_carried = 0;
  int forms_dropped = 0;
  int lines_carried = 0;
  int lines_dropped = 0;
  std::string header;
  std::string summary;
  std::vector<PageForm> forms;
  std::vector<PageLine> lines;
  std::vector<PageRecord> others;
};

// Writes the whole page: with more than one return an index first, then each return's section.
// Nothing is fetched and nothing runs: the styles are in the page and it holds no script.
void write_page(const std::string& title, const std::vector<PageReturn>& returns,
                std::ostream& out);

// Text as HTML shows it safely: &, <, >, " and ' as entities, each control
// byte as the \xNN the text output gives, and each other byte above 0x7F
// as the glyph the PC shows for it.
std::string html_text(const std::string& bytes);

}  // namespace retfile
