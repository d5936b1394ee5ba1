#include "convert/form_table.h"

#include <iterator>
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

// The rules the links of the loaded forms keep, or pruning could not relink
// them faithfully: each tells the first link that breaks it, at the record
// of the form that holds it.
class LinkRules {
 public:
  explicit LinkRules(const FormTable& table) : table_(table), count_(table.count) {}

  // Every link names a form of the file, and each sibling names back the
  // form that names it.
  Fault links_name_forms() const;
  // Every walk along a same-type chain or along the siblings ends.
  Fault walks_end() const;
  // No form lies below itself.
  Fault nothing_below_itself() const;

 private:
  const FormDescriptor& form(int index) const { return table_.entries[index].descriptor; }
  Fault damage(Damage why, int form, FormLink link, int value, int other) const;
  Fault links_of_form_damage(int index) const;
  Fault walks_from_form_damage(int index) const;
  std::array<bool, kMaxForms> peeled_from_the_top() const;
  int form_above(int index, const std::array<bool, kMaxForms>& peeled) const;

  const FormTable& table_;
  int count_;
};

Fault LinkRules::damage(Damage why, int form, FormLink link, int value, int other) const {
  DamageFacts facts;
  facts.form = form;
  facts.link = link;
  facts.link_value = value;
  facts.form_count = count_;
  facts.other = other;
  const FormEntry& entry = table_.entries[form];
  return Fault::damaged(why, entry.record, entry.offset, facts);
}

Fault LinkRules::links_name_forms() const {
  for (int index = 0; index < count_; ++index) {
    if (const Fault fault = links_of_form_damage(index)) return fault;
  }
  return Fault{};
}

Fault LinkRules::links_of_form_damage(int index) const {
  const FormDescriptor& links = form(index);
  if (!is_entry(links.next_same_type, count_)) {
    return damage(Damage::link_names_no_form, index, FormLink::next_same_type, links.next_same_type,
                  -1);
  }
  for (const auto& [link, value] : {std::pair{FormLink::first_child, links.first_child},
                                    std::pair{FormLink::prev_sibling, links.prev_sibling},
                                    std::pair{FormLink::next_sibling, links.next_sibling}}) {
    if (!is_link(value, count_)) return damage(Damage::link_names_no_form, index, link, value, -1);
  }
  if (links.next_sibling != -1 && form(links.next_sibling).prev_sibling != index) {
    return damage(Damage::link_not_named_back, index, FormLink::next_sibling, links.next_sibling,
                  form(links.next_sibling).prev_sibling);
  }
  if (links.prev_sibling != -1 && form(links.prev_sibling).next_sibling != index) {
    return damage(Damage::link_not_named_back, index, FormLink::prev_sibling, links.prev_sibling,
                  form(links.prev_sibling).next_sibling);
  }
  return Fault{};
}

Fault LinkRules::walks_end() const {
  for (int index = 0; index < count_; ++index) {
    if (const Fault fault = walks_from_form_damage(index)) return fault;
  }
  return Fault{};
}

Fault LinkRules::walks_from_form_damage(int index) const {
  // A chain of the same type must reach a form that names itself.
  const int circle = first_met_twice(index, [&](int at) {
    const int next = form(at).next_same_type;
    return next == at ? -1 : next;
  });
  if (circle != -1) {
    return damage(Damage::same_type_circle, index, FormLink::next_same_type,
                  form(index).next_same_type, circle);
  }
  // Sibling walks in both directions must reach the end.
  for (const FormLink link : {FormLink::next_sibling, FormLink::prev_sibling}) {
    const auto along = link == FormLink::next_sibling ? &FormDescriptor::next_sibling
                                                      : &FormDescriptor::prev_sibling;
    const int back = first_met_twice(index, [&](int at) { return form(at).*along; });
    if (back != -1) return damage(Damage::sibling_circle, index, link, form(index).*along, back);
  }
  return Fault{};
}

// The forms that first_child and next_sibling links reach only from forms
// already peeled, starting with those that nothing points at: the forms
// not peeled lie on or below a circle.
std::array<bool, kMaxForms> LinkRules::peeled_from_the_top() const {
  std::array<int, kMaxForms> incoming{};
  for (int index = 0; index < count_; ++index) {
    if (form(index).first_child != -1) ++incoming[form(index).first_child];
    if (form(index).next_sibling != -1) ++incoming[form(index).next_sibling];
  }
  std::array<int, kMaxForms> ready{};
  std::array<bool, kMaxForms> peeled{};
  int ready_count = 0;
  for (int index = 0; index < count_; ++index) {
    if (incoming[index] == 0) ready[ready_count++] = index;
  }
  while (ready_count > 0) {
    const int index = ready[--ready_count];
    peeled[index] = true;
    for (int target : {form(index).first_child, form(index).next_sibling}) {
      if (target != -1 && --incoming[target] == 0) ready[ready_count++] = target;
    }
  }
  return peeled;
}

// The first form left that links down to `index`, or -1.
int LinkRules::form_above(int index, const std::array<bool, kMaxForms>& peeled) const {
  for (int above = 0; above < count_; ++above) {
    if (!peeled[above] && (form(above).first_child == index || form(above).next_sibling == index)) {
      return above;
    }
  }
  return -1;
}

// The graph of first_child and next_sibling links must have no cycle.
Fault LinkRules::nothing_below_itself() const {
  const std::array<bool, kMaxForms> peeled = peeled_from_the_top();
  int left = 0;
  while (left < count_ && peeled[left]) ++left;
  if (left == count_) return Fault{};
  // Every form left has a form left above it; walking up from one comes
  // round to a form on a circle.
  const auto above = [&](int at) { return form_above(at, peeled); };
  const int on_circle = first_met_twice(left, above);
  bool only_first_child = true;
  int at = on_circle;
  do {
    const int parent = above(at);
    if (parent == -1) break;
    if (form(parent).first_child != at) only_first_child = false;
    at = parent;
  } while (at != on_circle);
  return damage(Damage::below_itself, on_circle,
                only_first_child ? FormLink::first_child : FormLink::none,
                form(on_circle).first_child, on_circle);
}

Fault link_damage(const FormTable& table) {
  const LinkRules rules(table);
  if (const Fault fault = rules.links_name_forms()) return fault;
  if (const Fault fault = rules.walks_end()) return fault;
  return rules.nothing_below_itself();
}

// What pass 1 counts of each form type turn as it loads the forms.
// Instances of the new form type are numbered in a byte, as the field holds
// them; so is the count of turned forms that the others close up.
struct TurnCount {
  std::uint8_t new_type_instance = 0;
  std::uint8_t turned = 0;
  bool any_turned = false;
};
using TurnCounts = std::array<TurnCount, std::size(kFormTypeTurns)>;

// Gives a form, its parent lines already in new numbering, the type a turn
// gives it and its instance among the forms of its type.
void turn_form_type(FormDescriptor& form, TurnCounts& counts) {
  for (std::size_t rule = 0; rule < counts.size(); ++rule) {
    const FormTypeTurn& turn = kFormTypeTurns[rule];
    TurnCount& count = counts[rule];
    const bool turned =
        form.form_type == turn.form_type && form.parent_line == turn.new_parent_line;
    if (turned) form.form_type = static_cast<std::uint8_t>(turn.new_form_type);
    // The forms of the old type that stay close the gaps left by those that
    // turned; forms that the file already gave the new type leave none.
    if (form.form_type == turn.form_type) {
      form.instance = static_cast<std::uint8_t>(form.instance - count.turned);
    }
    if (form.form_type == turn.new_form_type) {
      ++count.new_type_instance;
      form.instance = count.new_type_instance;
    }
    if (turned) {
      ++count.turned;
      count.any_turned = true;
    }
  }
}

// Carries the change of form type to the forms that refer to a changed
// form: its supporting forms follow it to its new type and instance, with
// their parent lines renumbered through the new type, and the chains of the
// two types of each turn that turned a form are laid anew in table order.
void carry_type_change(FormTable& table, const TurnCounts& counts) {
  const int count = table.count;
  for (int changed = 0; changed < count; ++changed) {
    const FormEntry& changed_form = table.entries[changed];
    if (changed_form.descriptor.form_type == changed_form.as_read.form_type &&
        changed_form.descriptor.instance == changed_form.as_read.instance) {
      continue;
    }
    for (int child = 0; child < count; ++child) {
      FormEntry& supporting = table.entries[child];
      if (supporting.as_read.parent_type != changed_form.as_read.form_type ||
          supporting.as_read.parent_instance != changed_form.as_read.instance) {
        continue;
      }
      supporting.descriptor.parent_type = changed_form.descriptor.form_type;
      supporting.descriptor.parent_instance = changed_form.descriptor.instance;
      supporting.descriptor.parent_line =
          new_parent_line(supporting.descriptor.parent_type, supporting.as_read.parent_line);
      supporting.descriptor.parent_line2 =
          new_parent_line(supporting.descriptor.parent_type, supporting.as_read.parent_line2);
    }
  }
  for (std::size_t rule = 0; rule < counts.size(); ++rule) {
    if (!counts[rule].any_turned) continue;
    const FormTypeTurn& turn = kFormTypeTurns[rule];
    for (int type : {turn.form_type, turn.new_form_type}) {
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
}

// The work of pruning on the entries in use, whose count stays as loaded
// until compaction.
class Pruning {
 public:
  explicit Pruning(FormTable& table) : table_(table) {}

  void run(char option_level);

 private:
  FormDescriptor& d(int index) { return table_.entries[index].descriptor; }
  bool removed(int index) const { return table_.entries[index].removed; }
  bool in_table(int index) const { return is_entry(index, table_.count); }

  static bool is_excluded(const FormDescriptor& form, char option_level);
  void delete_subtree(int root, int depth);
  void renumber_same_type(int gone);
  int skip_removed(int owner, int link, int FormDescriptor::*along, bool chain_end_is_owner);
  void relink_around_removed();
  void number_records();
  void compact();
  void shift_links(int slot);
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

void Pruning::delete_subtree(int root, int depth) {
  // Children first. The walk moves the root's first_child on along the siblings,
  // so it ends within the table's size.
  for (int guard = 0; d(root).first_child != -1 && guard <= kMaxForms; ++guard) {
    const int child = d(root).first_child;
    if (!in_table(child)) {
      d(root).first_child = -1;
      break;
    }
    if (!removed(child) && depth < kMaxForms) delete_subtree(child, depth + 1);
    if (d(root).first_child == child) d(root).first_child = d(child).next_sibling;
  }
  // The parent is found before renumbering, which may lower its instance.
  int parent = -1;
  for (int i = 0; i < table_.count; ++i) {
    if (d(i).form_type == d(root).parent_type && d(i).instance == d(root).parent_instance) {
      parent = i;
    }
  }
  renumber_same_type(root);
  if (parent != -1 && d(parent).first_child == root) d(parent).first_child = d(root).next_sibling;
  if (in_table(d(root).prev_sibling)) d(d(root).prev_sibling).next_sibling = d(root).next_sibling;
  if (in_table(d(root).next_sibling)) d(d(root).next_sibling).prev_sibling = d(root).prev_sibling;
  d(root).form_type = 0;
  table_.entries[root].removed = true;
}

void Pruning::renumber_same_type(int gone) {
  const std::uint8_t type = d(gone).form_type;
  const std::uint8_t instance = d(gone).instance;
  const auto of_type = [&](int index) { return !removed(index) && d(index).form_type == type; };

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
  int slot = 0;
  int taken_out = 0;
  for (int examined = 0; examined < loaded; ++examined) {
    if (!removed(slot)) {
      ++slot;
      continue;
    }
    for (int j = slot; j + 1 < loaded; ++j) table_.entries[j] = table_.entries[j + 1];
    ++taken_out;
    shift_links(slot);
  }
  table_.count = loaded - taken_out;
}

// Every link above the slot an entry was taken out of moves down by one;
// the links of every entry as loaded are shifted, as the compaction goes.
void Pruning::shift_links(int slot) {
  for (int i = 0; i < table_.count; ++i) {
    FormDescriptor& form = d(i);
    for (int* link :
         {&form.next_same_type, &form.first_child, &form.prev_sibling, &form.next_sibling}) {
      if (*link > slot) --*link;
    }
  }
}

// The first supporting entry of each line of each entry: walking the
// entries from the last to the first leaves the lowest index in place.
void Pruning::index_supporting_forms() {
  for (int entry_index = 0; entry_index < table_.count; ++entry_index) {
    FormEntry& entry = table_.entries[entry_index];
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

Fault load_forms(RecordReader& reader, FormTable& table, RecordCuts* cuts) {
  table.count = 0;
  RecordCheck check;
  TurnCounts turns{};
  for (;;) {
    // Pass 1 needs nothing of the line records but their soundness.
    check.take_sound_lines(reader);
    if (!reader.next()) break;
    if (cuts != nullptr) {
      cuts->note(reader.offset(), table.count,
                 table.count > 0 ? table.entries[table.count - 1].as_read.form_type : -1);
    }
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
    form.parent_line = new_parent_line(form.parent_type, form.parent_line);
    form.parent_line2 = new_parent_line(form.parent_type, form.parent_line2);
    turn_form_type(form, turns);
    entry.descriptor = form;
    ++table.count;
  }
  if (reader.fault()) return reader.fault();
  if (const Fault damage = link_damage(table)) return damage;
  carry_type_change(table, turns);
  return Fault{};
}

void prune_forms(FormTable& table, char option_level) {
  Pruning(table).run(option_level);
}

}  // namespace convert
