#include "convert/form_table.h"

#include <utility>

#include "convert/line_map/line_map.h"
#include "convert/record_checks.h"

namespace convert {
namespace {

bool is_entry(int index, int count) {
  return index >= 0 && index < count;
}

bool is_link(int link, int count) {
  return link == -1 || is_entry(link, count);
}

// The first form that a walk from `start` meets a second time, or -1 when
// the walk ends; `next` gives the form after one, or -1 at the end.
template <typename Next>
int first_met_twice(int start, Next next) {
  std::array<bool, kMaxForms> seen{};
  for (int at = start; at != -1; at = next(at)) {
    if (seen[at]) return at;
    seen[at] = true;
  }
  return -1;
}

// Every link must name a form of the file and every walk along them must
// end, or pruning could not relink the forms faithfully. Tells the first
// link that fails, at the record of the form that holds it.
Fault link_damage(const FormTable& table) {
  const int count = table.count;
  const auto d = [&](int i) -> const FormDescriptor& { return table.entries[i].descriptor; };
  const auto damage = [&](Damage why, int form, FormLink link, int value, int other) {
    DamageFacts facts;
    facts.form = form;
    facts.link = link;
    facts.link_value = value;
    facts.form_count = count;
    facts.other = other;
    const FormEntry& entry = table.entries[form];
    return Fault::damaged(why, entry.record, entry.offset, facts);
  };
  for (int x = 0; x < count; ++x) {
    if (!is_entry(d(x).next_same_type, count)) {
      return damage(Damage::link_names_no_form, x, FormLink::next_same_type, d(x).next_same_type,
                    -1);
    }
    for (const auto& [link, value] : {std::pair{FormLink::first_child, d(x).first_child},
                                      std::pair{FormLink::prev_sibling, d(x).prev_sibling},
                                      std::pair{FormLink::next_sibling, d(x).next_sibling}}) {
      if (!is_link(value, count)) return damage(Damage::link_names_no_form, x, link, value, -1);
    }
    const int next = d(x).next_sibling;
    if (next != -1 && d(next).prev_sibling != x) {
      return damage(Damage::link_not_named_back, x, FormLink::next_sibling, next,
                    d(next).prev_sibling);
    }
    const int previous = d(x).prev_sibling;
    if (previous != -1 && d(previous).next_sibling != x) {
      return damage(Damage::link_not_named_back, x, FormLink::prev_sibling, previous,
                    d(previous).next_sibling);
    }
  }
  for (int x = 0; x < count; ++x) {
    // A chain of the same type must reach a form that names itself.
    const int circle = first_met_twice(x, [&](int at) {
      const int next = d(at).next_same_type;
      return next == at ? -1 : next;
    });
    if (circle != -1) {
      return damage(Damage::same_type_circle, x, FormLink::next_same_type, d(x).next_same_type,
                    circle);
    }
    // Sibling walks in both directions must reach the end.
    for (const FormLink link : {FormLink::next_sibling, FormLink::prev_sibling}) {
      const bool forward = link == FormLink::next_sibling;
      const int back = first_met_twice(
          x, [&](int at) { return forward ? d(at).next_sibling : d(at).prev_sibling; });
      if (back != -1) {
        return damage(Damage::sibling_circle, x, link,
                      forward ? d(x).next_sibling : d(x).prev_sibling, back);
      }
    }
  }
  // No form may lie below itself: the graph of first_child and next_sibling
  // links must have no cycle. Peel off forms that nothing points at.
  std::array<int, kMaxForms> incoming{};
  for (int x = 0; x < count; ++x) {
    if (d(x).first_child != -1) ++incoming[d(x).first_child];
    if (d(x).next_sibling != -1) ++incoming[d(x).next_sibling];
  }
  std::array<int, kMaxForms> ready{};
  std::array<bool, kMaxForms> peeled{};
  int ready_count = 0;
  for (int x = 0; x < count; ++x) {
    if (incoming[x] == 0) ready[ready_count++] = x;
  }
  while (ready_count > 0) {
    const int x = ready[--ready_count];
    peeled[x] = true;
    for (int target : {d(x).first_child, d(x).next_sibling}) {
      if (target != -1 && --incoming[target] == 0) ready[ready_count++] = target;
    }
  }
  int left = 0;
  while (left < count && peeled[left]) ++left;
  if (left == count) return Fault{};
  // Every form left has a form left above it; walking up from one comes
  // round to a form on a circle.
  const auto above = [&](int at) {
    for (int p = 0; p < count; ++p) {
      if (!peeled[p] && (d(p).first_child == at || d(p).next_sibling == at)) return p;
    }
    return -1;
  };
  const int on_circle = first_met_twice(left, above);
  bool only_first_child = true;
  int at = on_circle;
  do {
    const int p = above(at);
    if (p == -1) break;
    if (d(p).first_child != at) only_first_child = false;
    at = p;
  } while (at != on_circle);
  return damage(Damage::below_itself, on_circle,
                only_first_child ? FormLink::first_child : FormLink::none, d(on_circle).first_child,
                on_circle);
}

// Carries the change of form type to the forms that refer to a changed
// form: its supporting forms follow it to its new type and instance, with
// their parent lines renumbered through the new type, and the chains of the
// two types are laid anew in table order.
void carry_type_change(FormTable& table, bool any_turned) {
  const int count = table.count;
  for (int changed = 0; changed < count; ++changed) {
    const FormEntry& c = table.entries[changed];
    if (c.descriptor.form_type == c.as_read.form_type &&
        c.descriptor.instance == c.as_read.instance) {
      continue;
    }
    for (int child = 0; child < count; ++child) {
      FormEntry& k = table.entries[child];
      if (k.as_read.parent_type != c.as_read.form_type ||
          k.as_read.parent_instance != c.as_read.instance) {
        continue;
      }
      k.descriptor.parent_type = c.descriptor.form_type;
      k.descriptor.parent_instance = c.descriptor.instance;
      k.descriptor.parent_line = parent_line_1989(k.descriptor.parent_type, k.as_read.parent_line);
      k.descriptor.parent_line2 =
          parent_line_1989(k.descriptor.parent_type, k.as_read.parent_line2);
    }
  }
  if (!any_turned) return;
  for (int type : {kFormTypeTurn.form_type, kFormTypeTurn.new_form_type}) {
    int last = -1;
    for (int i = 0; i < count; ++i) {
      FormDescriptor& form = table.entries[i].descriptor;
      if (form.form_type != type) continue;
      if (last != -1) table.entries[last].descriptor.next_same_type = i;
      form.next_same_type = i;
      last = i;
    }
  }
}

// The work of pruning on the entries in use, whose count stays as loaded
// until compaction.
class Pruning {
 public:
  explicit Pruning(FormTable& table) : table_(table) {}

  void run(char option_level);

 private:
  FormDescriptor& d(int i) { return table_.entries[i].descriptor; }
  bool removed(int i) const { return table_.entries[i].removed; }
  bool in_table(int index) const { return is_entry(index, table_.count); }

  static bool is_excluded(const FormDescriptor& form, char option_level);
  void delete_subtree(int a, int depth);
  void renumber_same_type(int d);
  int skip_removed(int owner, int link, int FormDescriptor::*along, bool chain_end_is_owner);
  void relink_around_removed();
  void number_records();
  void compact();
  void shift_links(int r);
  void index_supporting_forms();

  FormTable& table_;
};

// True when the option does not carry the form on its own account: its form
// type's level, or a parent line that does not come across.
bool Pruning::is_excluded(const FormDescriptor& form, char option_level) {
  const char level = form_level(form.form_type);
  return level == '0' || level > option_level || form.parent_line == kParentLineNotCarried;
}

void Pruning::run(char option_level) {
  for (int i = 0; i < table_.count; ++i) {
    if (removed(i)) continue;
    if (is_excluded(d(i), option_level)) delete_subtree(i, 0);
  }
  relink_around_removed();
  number_records();
  compact();
  index_supporting_forms();
}

void Pruning::delete_subtree(int a, int depth) {
  // Children first. The walk moves a's first_child on along the siblings,
  // so it ends within the table's size.
  for (int guard = 0; d(a).first_child != -1 && guard <= kMaxForms; ++guard) {
    const int c = d(a).first_child;
    if (!in_table(c)) {
      d(a).first_child = -1;
      break;
    }
    if (!removed(c) && depth < kMaxForms) delete_subtree(c, depth + 1);
    if (d(a).first_child == c) d(a).first_child = d(c).next_sibling;
  }
  // The parent is found before renumbering, which may lower its instance.
  int parent = -1;
  for (int i = 0; i < table_.count; ++i) {
    if (d(i).form_type == d(a).parent_type && d(i).instance == d(a).parent_instance) parent = i;
  }
  renumber_same_type(a);
  if (parent != -1 && d(parent).first_child == a) d(parent).first_child = d(a).next_sibling;
  if (in_table(d(a).prev_sibling)) d(d(a).prev_sibling).next_sibling = d(a).next_sibling;
  if (in_table(d(a).next_sibling)) d(d(a).next_sibling).prev_sibling = d(a).prev_sibling;
  d(a).form_type = 0;
  table_.entries[a].removed = true;
}

void Pruning::renumber_same_type(int gone) {
  const std::uint8_t type = d(gone).form_type;
  const std::uint8_t instance = d(gone).instance;
  const auto of_type = [&](int i) { return !removed(i) && d(i).form_type == type; };

  int cur = 0;
  while (cur < table_.count && !of_type(cur)) ++cur;
  if (cur >= table_.count) return;
  for (int steps = 0; steps <= kMaxForms; ++steps) {
    if (d(cur).next_same_type == gone) {
      // The removed form leaves its chain; when it was the last, cur is the
      // last now.
      d(cur).next_same_type = (d(gone).next_same_type == gone) ? cur : d(gone).next_same_type;
    }
    if (d(cur).instance > instance && of_type(cur)) {
      --d(cur).instance;
      // The children follow their parent, their parent instance counting
      // in a byte as in the file; the walk stops at an index of 0.
      int child = d(cur).first_child;
      for (int guard = 0; child > 0 && in_table(child) && guard < kMaxForms; ++guard) {
        --d(child).parent_instance;
        child = d(child).next_sibling;
      }
    }
    const int next = d(cur).next_same_type;
    if (next == cur || !in_table(next)) break;
    cur = next;
  }
}

// Moves a link of a surviving form that names a removed form on along the
// same link of the removed form, until it names a surviving form.
int Pruning::skip_removed(int owner, int link, int FormDescriptor::*along,
                          bool chain_end_is_owner) {
  for (int steps = 0; in_table(link) && removed(link); ++steps) {
    if (steps == kMaxForms) return chain_end_is_owner ? owner : -1;
    const int next = d(link).*along;
    if (chain_end_is_owner && next == link) return owner;
    link = next;
  }
  return link;
}

void Pruning::relink_around_removed() {
  for (int i = 0; i < table_.count; ++i) {
    if (removed(i)) continue;
    FormDescriptor& form = d(i);
    form.next_same_type =
        skip_removed(i, form.next_same_type, &FormDescriptor::next_same_type, true);
    form.first_child = skip_removed(i, form.first_child, &FormDescriptor::next_sibling, false);
    form.next_sibling = skip_removed(i, form.next_sibling, &FormDescriptor::next_sibling, false);
    form.prev_sibling = skip_removed(i, form.prev_sibling, &FormDescriptor::prev_sibling, false);
  }
}

// Where each form record's entry will stand once the removed ones are out.
void Pruning::number_records() {
  table_.record_entry.fill(-1);
  int next_slot = 0;
  for (int i = 0; i < table_.count; ++i) {
    if (!removed(i)) table_.record_entry[i] = next_slot++;
  }
}

void Pruning::compact() {
  const int loaded = table_.count;
  int i = 0;
  int taken_out = 0;
  for (int examined = 0; examined < loaded; ++examined) {
    if (!removed(i)) {
      ++i;
      continue;
    }
    for (int j = i; j + 1 < loaded; ++j) table_.entries[j] = table_.entries[j + 1];
    ++taken_out;
    shift_links(i);
  }
  table_.count = loaded - taken_out;
}

// Every link above the slot an entry was taken out of moves down by one;
// the links of every entry as loaded are shifted, as the compaction goes.
void Pruning::shift_links(int r) {
  for (int i = 0; i < table_.count; ++i) {
    FormDescriptor& form = d(i);
    for (int* link :
         {&form.next_same_type, &form.first_child, &form.prev_sibling, &form.next_sibling}) {
      if (*link > r) --*link;
    }
  }
}

// The first supporting entry of each line of each entry: walking the
// entries from the last to the first leaves the lowest index in place.
void Pruning::index_supporting_forms() {
  for (int f = 0; f < table_.count; ++f) {
    FormEntry& entry = table_.entries[f];
    entry.supporting.fill(0);
    for (int i = table_.count - 1; i >= 0; --i) {
      if (d(i).parent_type != entry.descriptor.form_type ||
          d(i).parent_instance != entry.descriptor.instance) {
        continue;
      }
      entry.supporting[d(i).parent_line] = static_cast<LinkByte>(i);
      entry.supporting[d(i).parent_line2] = static_cast<LinkByte>(i);
    }
  }
}

}  // namespace

Fault load_forms(RecordReader& reader, FormTable& table) {
  table.count = 0;
  RecordCheck check;
  // Instances of the new form type are numbered in a byte, as the field
  // holds them; so is the count of turned forms that the others close up.
  std::uint8_t new_type_instance = 0;
  std::uint8_t turned_so_far = 0;
  bool any_turned = false;
  const FormTypeTurn& turn = kFormTypeTurn;
  for (;;) {
    // Pass 1 needs nothing of the line records but their soundness.
    check.take_sound_lines(reader);
    if (!reader.next()) break;
    if (const Fault damage = check.check(reader)) return damage;
    if (reader.kind() != kFormKind) continue;
    if (table.count >= kMaxForms) {
      DamageFacts facts;
      facts.form_count = table.count + 1;
      return Fault::damaged(Damage::too_many_forms, reader.records_read() - 1, reader.offset(),
                            facts);
    }

    FormEntry& entry = table.entries[table.count];
    entry.as_read = decode_descriptor(reader.at(kLengthWordSize + 1));
    entry.removed = false;
    entry.record = reader.records_read() - 1;
    entry.offset = reader.offset();
    FormDescriptor form = entry.as_read;
    form.parent_line = parent_line_1989(form.parent_type, form.parent_line);
    form.parent_line2 = parent_line_1989(form.parent_type, form.parent_line2);
    bool turned = false;
    if (form.form_type == turn.form_type && form.parent_line == turn.parent_line_1989) {
      form.form_type = static_cast<std::uint8_t>(turn.new_form_type);
      turned = true;
    }
    // The forms of the old type that stay close the gaps left by those that
    // turned; forms that the file already gave the new type leave none.
    if (form.form_type == turn.form_type) {
      form.instance = static_cast<std::uint8_t>(form.instance - turned_so_far);
    }
    if (form.form_type == turn.new_form_type) {
      ++new_type_instance;
      form.instance = new_type_instance;
    }
    if (turned) {
      ++turned_so_far;
      any_turned = true;
    }
    entry.descriptor = form;
    ++table.count;
  }
  if (reader.fault()) return reader.fault();
  if (const Fault damage = link_damage(table)) return damage;
  carry_type_change(table, any_turned);
  return Fault{};
}

void prune_forms(FormTable& table, char option_level) {
  Pruning(table).run(option_level);
}

}  // namespace convert
