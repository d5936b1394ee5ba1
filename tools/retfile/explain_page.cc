/*
 * Draws explained returns as one HTML page with its style sheet inside it. write_page writes the
 * head, an index table when there is more than one return, then a section per return. A converted
 * return gets two trees side by side, 1988 and 1989, and a refused one gets its refusal text
 * instead. TreeWriter first indexes forms and lines by number, then writes nested forms straight
 * to the stream. Both trees build element ids from the same section id, so the links between the
 * years and from the index meet their targets only while those id functions agree.
 */
#include "tools/retfile/explain_page.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <string_view>

#include "host/ascii.h"
#include "host/pc/pc_charset.h"

namespace retfile {
namespace {

// Colour is never the only sign: every fate is written out as a word too,
// and a dropped form is struck through.
constexpr const char* kStyle = R"(
body{font:15px/1.4 sans-serif;margin:1em;color:#111;background:#fff}
h1{font-size:1.4em}h2{font-size:1.2em;margin:.2em 0}h3{font-size:1em;margin:.2em 0}
section.return{border-top:2px solid #444;margin-top:1.5em;padding-top:.5em}
.dos{font-family:monospace;color:#444}
.trees{display:grid;grid-template-columns:1fr 1fr;gap:1em;align-items:start}
.tree{min-width:0}
table.index{display:block;overflow-x:auto}
@media (max-width:48em){.trees{grid-template-columns:1fr}.children{margin-left:.4em}
.form{padding:.2em .3em}td,th{padding:.1em .2em}}
.form{border:1px solid #999;border-left:6px solid #999;margin:.4em 0;padding:.3em .5em;background:#fafafa}
.children{margin-left:1.2em}
.form-head{font-weight:bold}
.note{margin:.1em 0;font-size:.9em}
table{border-collapse:collapse;width:100%}
td,th{text-align:left;padding:.1em .4em;vertical-align:top;font-size:.9em}
td.num,td.to{white-space:nowrap}
td.value{font-family:monospace;overflow-wrap:anywhere}
tr.line{border-top:1px solid #ddd}
.fate{display:inline-block;font-size:.8em;font-weight:bold;padding:0 .3em;border-radius:.2em;color:#fff;background:#555}
.f-carried{background:#1a7f37}.f-changed{background:#0550ae}.f-cut{background:#9a6700}
.f-merged{background:#8250df}.f-zeroed{background:#bc4c00}.f-dropped{background:#cf222e}
.f-dropped_with_form{background:#82071e}
.form.fate-carried{border-left-color:#1a7f37}.form.fate-changed{border-left-color:#0550ae}
.form.fate-dropped,.form.fate-dropped_with_form{border-left-color:#cf222e;background:#fff5f5}
.form.fate-dropped>.form-head .title,.form.fate-dropped_with_form>.form-head .title{text-decoration:line-through}
tr.fate-dropped td.num,tr.fate-dropped_with_form td.num{text-decoration:line-through}
.refusal{border:2px solid #cf222e;padding:.5em;background:#fff5f5}
a{color:#0550ae}
@media print{body{margin:0}.form,tr.line{break-inside:avoid}
*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}
)";

// The word of a fate for people: the word scripts get, with its underscore
// as a space.
std::string fate_words(const std::string& fate) {
  std::string words = fate;
  for (char& letter : words) {
    if (letter == '_') letter = ' ';
  }
  return words;
}

// The fate goes unchanged into the class name, which has to match a class in the style sheet:
// dropped_with_form gives f-dropped_with_form, while the reader sees "dropped with form".
std::string fate_badge(const std::string& fate) {
  return "<span class=\"fate f-" + fate + "\">" + html_text(fate_words(fate)) + "</span>";
}

// Draws one return's two trees. Forms nest below the form that holds them
// in its list of children; a form whose parent is not on the page, or that
// would nest below itself, is drawn at the top.
class TreeWriter {
 public:
  // Keeps references to the return and the stream, so both must outlive the writer. The maps hold
  // positions in the return's vectors, which therefore must not change while the trees are
  // written.
  TreeWriter(const PageReturn& page_return, const std::string& id, std::ostream& out)
      : r_(page_return), id_(id), out_(out) {
    for (std::size_t i = 0; i < page_return.forms.size(); ++i) {
      by_form_[page_return.forms[i].form] = i;
      if (page_return.forms[i].form_1989) by_form_1989_[*page_return.forms[i].form_1989] = i;
    }
    for (std::size_t i = 0; i < page_return.lines.size(); ++i) {
      // A line without a form is left out here and reaches the page through write_loose_lines.
      if (page_return.lines[i].form) lines_of_[*page_return.lines[i].form].push_back(i);
    }
  }

  void write_1988() {
    out_ << "<div class=\"tree\" data-tree=\"1988\"><h3>1988 return</h3>\n";
    write_loose_lines();
    // Marks go by position in the list of forms, not by form number, and are shared by both passes
    // below.
    std::vector<bool> drawn(r_.forms.size(), false);
    for (std::size_t i = 0; i < r_.forms.size(); ++i) {
      const PageForm& form = r_.forms[i];
      if (!form.parent_form || by_form_.count(*form.parent_form) == 0)
        write_form(false, i, drawn, 0);
    }
    // Forms whose parents make a loop have no top, so the first pass misses them. If form 3 hangs
    // from 5 and 5 from 3, this pass draws 3 at the top and 5 below it, and the mark on 3 ends the
    // walk.
    for (std::size_t i = 0; i < r_.forms.size(); ++i) {
      if (!drawn[i]) write_form(false, i, drawn, 0);
    }
    write_others();
    out_ << "</div>\n";
  }

  void write_1989() {
    out_ << "<div class=\"tree\" data-tree=\"1989\"><h3>1989 return</h3>\n";
    std::vector<bool> drawn(r_.forms.size(), false);
    // The map runs in order of 1989 number, so the top forms come out in the order of the new
    // return, where the 1988 tree keeps the order of the list. Dropped forms are not in this map
    // and so do not appear.
    for (const auto& [number, i] : by_form_1989_) {
      const PageForm& form = r_.forms[i];
      if (!form.parent_form_1989 || by_form_1989_.count(*form.parent_form_1989) == 0) {
        write_form(true, i, drawn, 0);
      }
    }
    // As in the 1988 tree, picks up forms that no top form leads to.
    for (const auto& [number, i] : by_form_1989_) {
      if (!drawn[i]) write_form(true, i, drawn, 0);
    }
    if (by_form_1989_.empty()) out_ << "<p class=\"note\">No form is carried.</p>\n";
    out_ << "</div>\n";
  }

 private:
  // The year keeps the two trees apart and the prefix keeps returns apart: form 12 of the first
  // return is return-1-f88-12 in the 1988 tree. The number passed must be the one the form has in
  // that year.
  std::string form_id(bool y1989, int form) const {
    return id_ + (y1989 ? "-f89-" : "-f88-") + std::to_string(form);
  }
  // Built on the record number, since line numbers repeat from form to form. A line has the same
  // record number in both trees, so its two ids differ only in the year, as in return-1-l88-7 and
  // return-1-l89-7.
  std::string line_id(bool y1989, int record) const {
    return id_ + (y1989 ? "-l89-" : "-l88-") + std::to_string(record);
  }

  // The line of `form` numbered `line` in that year, if the page has it.
  std::optional<std::size_t> line_in(bool y1989, int form, int line) const {
    // `form` is the 1988 number for both years, because the map is keyed by it; only `line` is in
    // the numbering of the year asked for. With duplicate line numbers the first one is taken. The
    // result is a position in the list of lines, not a record number.
    const auto lines = lines_of_.find(form);
    if (lines == lines_of_.end()) return std::nullopt;
    for (const std::size_t index : lines->second) {
      const PageLine& page_line = r_.lines[index];
      if (y1989 ? (page_line.form_1989 && page_line.line_1989 == line) : page_line.line == line)
        return index;
    }
    return std::nullopt;
  }

  // `number` is the parent's number in the year asked for. A form without a parent matches
  // nothing, as an empty optional equals no number.
  std::vector<std::size_t> children_of(bool y1989, int number) const {
    std::vector<std::size_t> children;
    for (std::size_t i = 0; i < r_.forms.size(); ++i) {
      const PageForm& form = r_.forms[i];
      if (y1989 ? (form.form_1989 && form.parent_form_1989 == number)
                : form.parent_form == number) {
        children.push_back(i);
      }
    }
    if (y1989) {
      // The list of forms need not be in order of 1989 numbers, so this tree sorts its children.
      // Only forms with a 1989 number were let in above, which the comparison relies on.
      std::sort(children.begin(), children.end(), [&](std::size_t left, std::size_t right) {
        return *r_.forms[left].form_1989 < *r_.forms[right].form_1989;
      });
    }
    return children;
  }

  // The forms that went with a dropped form: those below it, each dropped
  // because a form above it was.
  void gone_with(std::size_t form_index, std::vector<std::size_t>& gone, int depth) const {
    // No note is kept of forms already visited, so this limit is what bounds the recursion.
    if (depth > static_cast<int>(r_.forms.size())) return;
    for (const std::size_t child : children_of(false, r_.forms[form_index].form)) {
      // A child with another fate is passed over along with what hangs below it. The list comes
      // out depth first: with 5 and 6 below the dropped form and 7 below 5, it reads 5, 7, 6.
      if (r_.forms[child].fate != "dropped_with_form") continue;
      gone.push_back(child);
      gone_with(child, gone, depth + 1);
    }
  }

  void write_form(bool y1989, std::size_t form_index, std::vector<bool>& drawn, int depth) {
    // Each form is drawn once; the depth can never pass the number of forms.
    if (drawn[form_index] || depth > static_cast<int>(r_.forms.size())) return;
    // Set before the children are written, so a form met again further down its own branch returns
    // at once.
    drawn[form_index] = true;
    const PageForm& form = r_.forms[form_index];
    // For 1989 the caller must pass a form that has a 1989 number; the 1989 map and children_of
    // give no others.
    const int number = y1989 ? *form.form_1989 : form.form;
    // The id uses the number of the tree's own year, but data-form holds the 1988 number in both
    // trees, so one form can be matched across them by that attribute.
    out_ << "<div class=\"form fate-" << form.fate << "\" id=\"" << form_id(y1989, number)
         << "\" data-form=\"" << form.form << "\" data-fate=\"" << form.fate << "\"";
    if (form.form_1989) out_ << " data-form-1989=\"" << *form.form_1989 << "\"";
    out_ << ">\n<div class=\"form-head\"><span class=\"title\">form " << number << ": type "
         << (y1989 ? form.form_type_1989 : form.form_type) << " instance "
         << (y1989 ? form.instance_1989 : form.instance) << "</span> " << fate_badge(form.fate)
         << "</div>\n";
    if (y1989) {
      out_ << "<p class=\"note\">1988 form <a href=\"#" << form_id(false, form.form) << "\">"
           << form.form << "</a>: " << html_text(form.meaning) << "</p>\n";
    } else {
      out_ << "<p class=\"note\">" << html_text(form.meaning);
      if (form.form_1989) {
        out_ << " (<a href=\"#" << form_id(true, *form.form_1989) << "\">1989 form "
             << *form.form_1989 << "</a>)";
      }
      // Only the form that was dropped in its own right lists what it took along; one that went
      // with it shows just its fate. With forms 5 and 7 gone, the note ends "; with it went forms
      // 5, 7".
      if (form.fate == "dropped") {
        std::vector<std::size_t> gone;
        gone_with(form_index, gone, 0);
        if (!gone.empty()) {
          out_ << "; with it went form" << (gone.size() > 1 ? "s" : "");
          const char* between = " ";
          for (const std::size_t went : gone) {
            out_ << between << "<a href=\"#" << form_id(false, r_.forms[went].form) << "\">"
                 << r_.forms[went].form << "</a>";
            between = ", ";
          }
        }
      }
      out_ << "</p>\n";
    }
    write_parent_line(y1989, form);
    write_lines(y1989, form);
    // Looked up by the number of the same year as the tree; a 1988 number here would find the
    // wrong children in the 1989 tree.
    const std::vector<std::size_t> children = children_of(y1989, number);
    if (!children.empty()) {
      out_ << "<div class=\"children\">\n";
      for (const std::size_t child : children) write_form(y1989, child, drawn, depth + 1);
      out_ << "</div>\n";
    }
    out_ << "</div>\n";
  }

  // The line of the form above that this form supports, linked both ways.
  void write_parent_line(bool y1989, const PageForm& form) {
    const std::optional<int> parent = y1989 ? form.parent_form_1989 : form.parent_form;
    if (!parent) return;
    const int line = y1989 ? form.parent_line_1989 : form.parent_line;
    out_ << "<p class=\"note\">hangs from ";
    std::optional<std::size_t> at;
    // The lines are filed under 1988 form numbers, so a 1989 parent must first be turned back into
    // its 1988 form. If 1989 form 2 was 1988 form 5, the search is for the 1989 line among the
    // lines of form 5.
    if (!y1989) {
      at = line_in(false, *parent, line);
    } else if (const auto above = by_form_1989_.find(*parent); above != by_form_1989_.end()) {
      at = line_in(true, r_.forms[above->second].form, line);
    }
    // The link needs the record number of the line found; when the line is not on the page, its
    // number stands as plain text.
    if (at) {
      out_ << "<a href=\"#" << line_id(y1989, r_.lines[*at].record) << "\">line " << line << "</a>";
    } else {
      out_ << "line " << line;
    }
    out_ << " of <a href=\"#" << form_id(y1989, *parent) << "\">form " << *parent << "</a></p>\n";
  }

  void write_lines(bool y1989, const PageForm& form) {
    const auto lines = lines_of_.find(form.form);
    if (lines == lines_of_.end()) return;
    // The table is opened at the first line that qualifies, so a form with nothing to show leaves
    // no empty table behind.
    bool any = false;
    for (const std::size_t index : lines->second) {
      const PageLine& line = r_.lines[index];
      // The 1989 tree shows a line only when it has both a line number and a form in the new
      // return.
      if (y1989 && !line.line_1989) continue;
      if (y1989 && !line.form_1989) continue;
      if (!any) {
        out_ << "<table><tr><th>1988</th><th>1989</th><th>before</th><th>after</th><th>fate</th></"
                "tr>\n";
        any = true;
      }
      write_line(y1989, line, y1989 ? *form.form_1989 : form.form);
    }
    if (any) out_ << "</table>\n";
  }

  // Rows have the same columns in both trees: 1988 number first, then 1989. `form` is the number
  // of the holding form in the tree's year, used to find the forms below this line; without it
  // that search is skipped.
  void write_line(bool y1989, const PageLine& line, std::optional<int> form) {
    out_ << "<tr class=\"line fate-" << line.fate << "\" id=\"" << line_id(y1989, line.record)
         << "\"";
    if (line.form) out_ << " data-form=\"" << *line.form << "\"";
    out_ << " data-record=\"" << line.record << "\" data-line=\"" << line.line << "\" data-fate=\""
         << line.fate << "\"";
    if (line.form_1989 && line.line_1989) out_ << " data-line-1989=\"" << *line.line_1989 << "\"";
    out_ << "><td class=\"num\">line " << line.line << "</td><td class=\"to\">";
    if (line.form_1989 && line.line_1989) {
      // Points at the same record in the other tree, hence the turned year.
      const std::string target = line_id(!y1989, line.record);
      out_ << "<a href=\"#" << target << "\">line " << *line.line_1989 << "</a>";
    } else {
      out_ << "-";
    }
    // A line carried without a new value shows its old one again, and a line that was not carried
    // shows "-". So "120" carried unchanged reads 120 before and 120 after, and when dropped reads
    // 120 and "-".
    const std::string after =
        line.value_1989 ? *line.value_1989 : (line.form_1989 ? line.value : "");
    out_ << "</td><td class=\"value\">" << html_text(line.value) << "</td><td class=\"value\">"
         << (after.empty() ? "-" : html_text(after)) << "</td><td>" << fate_badge(line.fate);
    // A line carried as it was needs no more words than its fate.
    if (line.meaning != line.fate) out_ << " " << html_text(line.meaning);
    // The forms that hang from this line, linked back.
    if (form) {
      for (const PageForm& child : r_.forms) {
        // Both sides are compared in the numbers of one year. For 1989 the hanging form must
        // itself be carried, which also makes sure it has the number read below.
        const bool below = y1989 ? (child.form_1989 && child.parent_form_1989 == form &&
                                    line.line_1989 == child.parent_line_1989)
                                 : (child.parent_form == form && line.line == child.parent_line);
        if (!below) continue;
        const int number = y1989 ? *child.form_1989 : child.form;
        out_ << "; supported by <a href=\"#" << form_id(y1989, number) << "\">form " << number
             << "</a>";
      }
    }
    out_ << "</td></tr>\n";
  }

  // Called for the 1988 tree only. The lines get a box styled like a form, but with no id or fate,
  // since there is no form to link to.
  void write_loose_lines() {
    bool any = false;
    for (const PageLine& line : r_.lines) {
      if (line.form) continue;
      if (!any) {
        out_ << "<div class=\"form\"><div class=\"form-head\">before the first form</div><table>\n";
        any = true;
      }
      write_line(false, line, std::nullopt);
    }
    if (any) out_ << "</table></div>\n";
  }

  // Records that are neither drawn as forms nor as lines. They carry the dropped badge whatever
  // their kind, and stand at the end of the 1988 tree.
  void write_others() {
    for (const PageRecord& other : r_.others) {
      out_ << "<p class=\"note fate-dropped\" data-record=\"" << other.record << "\">record "
           << other.record << ", kind " << other.kind << ": " << fate_badge("dropped") << " "
           << html_text(other.meaning) << "</p>\n";
    }
  }

  const PageReturn& r_;
  const std::string id_;
  std::ostream& out_;
  // From form number to position in the list of forms; if a number occurs twice, the later form
  // holds the entry.
  std::map<int, std::size_t> by_form_;
  std::map<int, std::size_t> by_form_1989_;
  // From 1988 form number to positions in the list of lines, in list order; the 1989 tree uses it
  // with the same 1988 key.
  std::map<int, std::vector<std::size_t>> lines_of_;
};

// An empty refusal is what marks success; the result is not looked at then. With a refusal, a
// negative result stands for a return that was not explained and has no exit code to show, while
// 10 gives "not converted (exit code 10)".
std::string verdict_of(const PageReturn& page_return) {
  if (page_return.refusal.empty()) return page_return.converted ? "converted" : "converts";
  if (page_return.result < 0) return "not explained";
  return "not converted (exit code " + std::to_string(page_return.result) + ")";
}

// Counts from one, so the first return is return-1. The index links, the section and the ids
// inside its trees all start from this.
std::string section_id(std::size_t index) {
  return "return-" + std::to_string(index + 1);
}

// Rows must follow the same order as the sections, since the position alone makes the link.
void write_index(const std::vector<PageReturn>& returns, std::ostream& out) {
  out << "<table class=\"index\"><tr><th>Return</th><th>Verdict</th><th>Forms carried</th>"
         "<th>Forms dropped</th><th>Lines carried</th><th>Lines dropped</th></tr>\n";
  for (std::size_t i = 0; i < returns.size(); ++i) {
    const PageReturn& page_return = returns[i];
    out << "<tr><td><a href=\"#" << section_id(i) << "\">" << html_text(page_return.host_name)
        << "</a></td><td>" << html_text(verdict_of(page_return)) << "</td><td>"
        << page_return.forms_carried << "</td><td>" << page_return.forms_dropped << "</td><td>"
        << page_return.lines_carried << "</td><td>" << page_return.lines_dropped << "</td></tr>\n";
  }
  out << "</table>\n";
}

void write_section(const PageReturn& page_return, std::size_t index, std::ostream& out) {
  const std::string id = section_id(index);
  out << "<section class=\"return\" id=\"" << id << "\" data-result=\"" << page_return.result
      << "\">\n<h2>" << html_text(page_return.host_name);
  if (!page_return.dos_name.empty())
    out << " <span class=\"dos\">" << html_text(page_return.dos_name) << "</span>";
  out << "</h2>\n<p>Option -" << page_return.option_level << ": <strong>"
      << html_text(verdict_of(page_return)) << "</strong>";
  // Both branches close the paragraph opened above, so a change to one ending must keep that.
  // Counts, header and summary are told only for a return that was not refused.
  if (page_return.refusal.empty()) {
    out << ". Forms: " << page_return.forms_carried << " carried, " << page_return.forms_dropped
        << " dropped. Lines: " << page_return.lines_carried << " carried, "
        << page_return.lines_dropped << " dropped.</p>\n<p class=\"note\">Header "
        << html_text(page_return.header) << "; summary " << html_text(page_return.summary)
        << ".</p>\n<div class=\"trees\">\n";
    TreeWriter trees(page_return, id, out);
    // The style sheet lays the trees out in two columns in the order written, so 1988 comes first
    // to stand on the left.
    trees.write_1988();
    trees.write_1989();
    out << "</div>\n";
  } else {
    out << ".</p>\n<p class=\"refusal\">" << html_text(page_return.refusal) << "</p>\n";
  }
  out << "</section>\n";
}

}  // namespace

// Takes raw bytes in the PC's character set and gives text fit for both element content and quoted
// attributes. It must be applied once only: a second pass would turn "&lt;" into "&amp;lt;".
std::string html_text(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char letter : bytes) {
    // A plain char may be signed, and a byte such as 0x82 would then be negative and miss the test
    // for bytes above 0x7F.
    const auto byte = static_cast<unsigned char>(letter);
    switch (letter) {
      case '&':
        out += "&amp;";
        // Goes on to the next byte of the loop, skipping the tests after the switch; other bytes
        // break out and reach them.
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&#39;";
        continue;
      default:
        break;
    }
    if (host::is_control_byte(byte)) {
      char escaped[4];
      host::escape_control_byte(byte, escaped);
      // Appended by length, so the four characters need no terminating null.
      out.append(escaped, sizeof escaped);
    } else if (byte > 0x7F) {
      out += host::pc_glyph(byte);
    } else {
      out += letter;
    }
  }
  return out;
}

// An empty list still gives a complete page, with only the heading in its body. The title is
// escaped in both places, while the style sheet goes in as it stands.
void write_page(const std::string& title, const std::vector<PageReturn>& returns,
                std::ostream& out) {
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
      << html_text(title) << "</title>\n<style>" << kStyle << "</style></head><body>\n<h1>"
      << html_text(title) << "</h1>\n";
  if (returns.size() > 1) write_index(returns, out);
  for (std::size_t i = 0; i < returns.size(); ++i) write_section(returns[i], i, out);
  out << "</body></html>\n";
}

}  // namespace retfile
