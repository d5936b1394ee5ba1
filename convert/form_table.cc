#include "convert/form_table.h"

#include "convert/line_map/line_map.h"

namespace convert {
namespace {

constexpr std::uint8_t kType18 = 18;
constexpr std::uint8_t kType21 = 21;
// 1989 line 86 of Form 1040: the forms of type 18 that support it become
// type 21 in 1989.
constexpr std::uint8_t kLineOf21 = 86;
constexpr std::uint8_t kLineNotCarried = 255;

bool is_entry(std::int16_t index, int count) {
  return index >= 0 && index < count;
}

bool in_table(const FormTable& table, std::int16_t index) {
  return index >= 0 && index <= table.last_form;
}

bool is_link(std::int16_t link, int count) {
  return link == -1 || (link >= 0 && link < count);
}

// The size a line record is cut to by its form type, if any.
std::size_t cut_of(int form_type, std::uint16_t line) {
  if (form_type == 22 && line == 0) return 5;
  if (form_type == 6 && (line == 0 || line == 5 || line == 10)) return 15;
  if (form_type == 26 && (line == 78 || line == 82 || line == 86)) return 5;
  return 0;
}

bool line_is_sound(const RecordReader& record, int file_form_type) {
  const std::size_t length = record.length();
  if (length < kLineHeadLength || length > kMaxLineRecordLength) return false;
  if (file_form_type < 0) return true;
  const std::uint16_t line = read_u16(record.at(kLineNumberOffset));
  // The cut of its form type must leave the line its kind and line fields.
  if (length - kLineHeadLength < cut_of(file_form_type, line)) return false;
  if (file_form_type == 22 && (line == 14 || line == 17)) {
    return length - kValueOffset >= kAmountSize;
  }
  return true;
}

// Every link must name a form of the file and every walk along them must
// end, or pruning could not relink the forms faithfully.
bool links_are_sound(const FormTable& table, int count) {
  const auto& e = table.entries;
  for (int x = 0; x < count; ++x) {
    if (!is_entry(e[x].next_same_type, count)) return false;
    if (!is_link(e[x].first_child, count) || !is_link(e[x].prev_sibling, count) ||
        !is_link(e[x].next_sibling, count)) {
      return false;
    }
    const std::int16_t next = e[x].next_sibling;
    if (next != -1 && e[next].prev_sibling != x) return false;
    const std::int16_t previous = e[x].prev_sibling;
    if (previous != -1 && e[previous].next_sibling != x) return false;
  }
  for (int x = 0; x < count; ++x) {
    // A chain of the same type must reach a form that names itself.
    std::int16_t cur = static_cast<std::int16_t>(x);
    int steps = 0;
    while (e[cur].next_same_type != cur && steps <= count) {
      cur = e[cur].next_same_type;
      ++steps;
    }
    if (steps > count) return false;
    // Sibling walks in both directions must reach the end.
    for (bool forward : {true, false}) {
      std::int16_t link = static_cast<std::int16_t>(x);
      steps = 0;
      while (link != -1 && steps <= count) {
        link = forward ? e[link].next_sibling : e[link].prev_sibling;
        ++steps;
      }
      if (link != -1) return false;
    }
  }
  // No form may lie below itself: the graph of first_child and next_sibling
  // links must have no cycle. Peel off forms that nothing points at.
  std::array<int, kMaxForms> incoming{};
  for (int x = 0; x < count; ++x) {
    if (e[x].first_child != -1) ++incoming[e[x].first_child];
    if (e[x].next_sibling != -1) ++incoming[e[x].next_sibling];
  }
  std::array<std::int16_t, kMaxForms> ready{};
  int ready_count = 0;
  for (int x = 0; x < count; ++x) {
    if (incoming[x] == 0) ready[ready_count++] = static_cast<std::int16_t>(x);
  }
  int peeled = 0;
  while (ready_count > 0) {
    const std::int16_t x = ready[--ready_count];
    ++peeled;
    for (std::int16_t target : {e[x].first_child, e[x].next_sibling}) {
      if (target != -1 && --incoming[target] == 0) ready[ready_count++] = target;
    }
  }
  return peeled == count;
}

// Carries the 18 to 21 change to the forms that refer to a changed form:
// its supporting forms follow it to its new type and instance, with their
// parent lines renumbered through the new type, and the chains of types 18
// and 21 are laid anew in table order.
void carry_type_change(FormTable& table, int count) {
  auto& e = table.entries;
  const auto& read = table.as_read;
  for (int changed = 0; changed < count; ++changed) {
    if (e[changed].form_type == read[changed].form_type &&
        e[changed].instance == read[changed].instance) {
      continue;
    }
    for (int child = 0; child < count; ++child) {
      if (read[child].parent_type != read[changed].form_type ||
          read[child].parent_instance != read[changed].instance) {
        continue;
      }
      e[child].parent_type = e[changed].form_type;
      e[child].parent_instance = e[changed].instance;
      e[child].parent_line = remap_parent_line(e[child].parent_type, read[child].parent_line);
      e[child].parent_line2 = remap_parent_line(e[child].parent_type, read[child].parent_line2);
    }
  }
  if (!table.turned_18_into_21) return;
  for (std::uint8_t type : {kType18, kType21}) {
    std::int16_t last = -1;
    for (int i = 0; i < count; ++i) {
      if (e[i].form_type != type) continue;
      if (last != -1) e[last].next_same_type = static_cast<std::int16_t>(i);
      e[i].next_same_type = static_cast<std::int16_t>(i);
      last = static_cast<std::int16_t>(i);
    }
  }
}

// Moves a link of a surviving form that names a removed form on along the
// same link of the removed form, until it names a surviving form.
std::int16_t skip_removed(const FormTable& table, std::int16_t owner, std::int16_t link,
                          std::int16_t FormDescriptor::*along, bool chain_end_is_owner) {
  for (int steps = 0; in_table(table, link) && table.removed[link]; ++steps) {
    if (steps == kMaxForms) return chain_end_is_owner ? owner : std::int16_t{-1};
    const std::int16_t next = table.entries[link].*along;
    if (chain_end_is_owner && next == link) return owner;
    link = next;
  }
  return link;
}

void relink_around_removed(FormTable& table) {
  for (std::int16_t i = 0; i <= table.last_form; ++i) {
    if (table.removed[i]) continue;
    FormDescriptor& form = table.entries[i];
    form.next_same_type =
        skip_removed(table, i, form.next_same_type, &FormDescriptor::next_same_type, true);
    form.first_child =
        skip_removed(table, i, form.first_child, &FormDescriptor::next_sibling, false);
    form.next_sibling =
        skip_removed(table, i, form.next_sibling, &FormDescriptor::next_sibling, false);
    form.prev_sibling =
        skip_removed(table, i, form.prev_sibling, &FormDescriptor::prev_sibling, false);
  }
}

// The first supporting entry of each line of each entry: walking the
// entries from the last to the first leaves the lowest index in place.
void index_supporting_forms(FormTable& table) {
  const auto& e = table.entries;
  for (std::int16_t f = 0; f <= table.last_form; ++f) {
    std::array<std::uint8_t, 256>& row = table.supporting_form[f];
    row.fill(0);
    for (std::int16_t i = table.last_form; i >= 0; --i) {
      if (e[i].parent_type != e[f].form_type || e[i].parent_instance != e[f].instance) continue;
      row[e[i].parent_line] = static_cast<std::uint8_t>(i);
      row[e[i].parent_line2] = static_cast<std::uint8_t>(i);
    }
  }
}

void delete_subtree_at_depth(FormTable& table, std::int16_t a, int depth) {
  auto& e = table.entries;
  // Children first. The walk moves a's first_child on along the siblings,
  // so it ends within the table's size.
  for (int guard = 0; e[a].first_child != -1 && guard <= kMaxForms; ++guard) {
    const std::int16_t c = e[a].first_child;
    if (!in_table(table, c)) {
      e[a].first_child = -1;
      break;
    }
    if (!table.removed[c] && depth < kMaxForms) delete_subtree_at_depth(table, c, depth + 1);
    if (e[a].first_child == c) e[a].first_child = e[c].next_sibling;
  }
  // The parent is found before renumbering, which may lower its instance.
  std::int16_t parent = -1;
  for (std::int16_t i = 0; i <= table.last_form; ++i) {
    if (e[i].form_type == e[a].parent_type && e[i].instance == e[a].parent_instance) parent = i;
  }
  renumber_same_type(table, a);
  if (parent != -1 && e[parent].first_child == a) e[parent].first_child = e[a].next_sibling;
  if (in_table(table, e[a].prev_sibling)) e[e[a].prev_sibling].next_sibling = e[a].next_sibling;
  if (in_table(table, e[a].next_sibling)) e[e[a].next_sibling].prev_sibling = e[a].prev_sibling;
  e[a].form_type = 0;
  table.removed[a] = true;
}

}  // namespace

std::uint8_t remap_parent_line(std::uint8_t parent_type, std::uint8_t line) {
  const std::int16_t row = find_line_row(parent_type, line);
  if (row < 0) return line;
  return static_cast<std::uint8_t>(line_map_row(row).new_line & 0xFF);
}

bool record_is_sound(const RecordReader& record, int& file_form_type) {
  if (record.kind() == kFormKind) {
    if (record.length() < kFormRecordLength) return false;
    file_form_type = record.at(kLengthWordSize + 1)[0];
    return true;
  }
  if (record.kind() == kLineKind) return line_is_sound(record, file_form_type);
  return true;
}

LoadResult load_forms(RecordReader& reader, FormTable& table) {
  int file_form_type = -1;
  std::uint8_t k = 0;
  std::uint8_t turned_so_far = 0;
  table.turned_18_into_21 = false;
  for (;;) {
    const ReadStatus status = reader.next();
    if (status == ReadStatus::end) break;
    if (status == ReadStatus::read_error) return LoadResult::read_error;
    if (status == ReadStatus::damaged) return LoadResult::damaged;
    if (!record_is_sound(reader, file_form_type)) return LoadResult::damaged;
    if (reader.kind() != kFormKind) continue;
    if (table.last_form >= kMaxForms) return LoadResult::damaged;

    const std::int16_t n = table.last_form;
    FormDescriptor form = decode_descriptor(reader.at(kLengthWordSize + 1));
    table.as_read[n] = form;
    table.saved_instance[n] = form.instance;
    table.saved_parent_instance[n] = form.parent_instance;
    table.removed[n] = false;
    form.parent_line = remap_parent_line(form.parent_type, form.parent_line);
    form.parent_line2 = remap_parent_line(form.parent_type, form.parent_line2);
    bool turned = false;
    if (form.form_type == kType18 && form.parent_line == kLineOf21) {
      form.form_type = kType21;
      turned = true;
    }
    // The forms of type 18 that stay close the gaps left by those that
    // became type 21; forms that were type 21 in the file leave none.
    if (form.form_type == kType18)
      form.instance = static_cast<std::uint8_t>(form.instance - turned_so_far);
    if (form.form_type == kType21) {
      ++k;
      form.instance = k;
    }
    if (turned) {
      ++turned_so_far;
      table.turned_18_into_21 = true;
    }
    table.entries[n] = form;
    ++table.last_form;
  }
  const int count = table.last_form;
  if (!links_are_sound(table, count)) return LoadResult::damaged;
  carry_type_change(table, count);
  table.records_loaded = static_cast<std::int16_t>(count);
  return LoadResult::loaded;
}

bool form_is_excluded(const FormDescriptor& form, char option_level) {
  const char level = form_level(form.form_type);
  return level == '0' || level > option_level || form.parent_line == kLineNotCarried;
}

void prune_forms(FormTable& table, char option_level) {
  for (std::int16_t i = 0; i <= table.last_form; ++i) {
    if (table.removed[i]) continue;
    if (form_is_excluded(table.entries[i], option_level)) delete_form_subtree(table, i);
  }
  relink_around_removed(table);
  // Where each form record's entry will stand once the removed ones are out.
  std::int16_t next_slot = 0;
  for (std::int16_t i = 0; i < table.records_loaded; ++i) {
    table.record_entry[i] = table.removed[i] ? std::int16_t{-1} : next_slot++;
  }
  compact_forms(table);
  index_supporting_forms(table);
}

void delete_form_subtree(FormTable& table, std::int16_t index) {
  delete_subtree_at_depth(table, index, 0);
}

void renumber_same_type(FormTable& table, std::int16_t d) {
  auto& e = table.entries;
  const std::uint8_t type = e[d].form_type;
  const std::uint8_t instance = e[d].instance;
  const auto of_type = [&](std::int16_t i) { return !table.removed[i] && e[i].form_type == type; };

  std::int16_t cur = 0;
  while (cur <= table.last_form && !of_type(cur)) ++cur;
  if (cur > table.last_form) return;
  for (int steps = 0; steps <= kMaxForms; ++steps) {
    if (e[cur].next_same_type == d) {
      // d leaves its chain; when d was the last, cur is the last now.
      e[cur].next_same_type = (e[d].next_same_type == d) ? cur : e[d].next_same_type;
    }
    if (e[cur].instance > instance && of_type(cur)) {
      --e[cur].instance;
      // The children follow their parent; the walk stops at an index of 0.
      std::int16_t child = e[cur].first_child;
      for (int guard = 0; child > 0 && in_table(table, child) && guard < kMaxForms; ++guard) {
        --e[child].parent_instance;
        child = e[child].next_sibling;
      }
    }
    const std::int16_t next = e[cur].next_same_type;
    if (next == cur || !in_table(table, next)) break;
    cur = next;
  }
}

void compact_forms(FormTable& table) {
  const std::int16_t last = table.last_form;
  std::int16_t i = 0;
  std::int16_t removed = 0;
  for (int examined = 0; examined <= last; ++examined) {
    if (!table.removed[i]) {
      ++i;
      continue;
    }
    for (std::int16_t j = i; j < last; ++j) {
      table.entries[j] = table.entries[j + 1];
      table.saved_instance[j] = table.saved_instance[j + 1];
      table.saved_parent_instance[j] = table.saved_parent_instance[j + 1];
      table.removed[j] = table.removed[j + 1];
    }
    ++removed;
    shift_links(table, i);
  }
  table.last_form = static_cast<std::int16_t>(last - removed);
}

void shift_links(FormTable& table, std::int16_t r) {
  // last_form still holds its value from before the compaction.
  for (std::int16_t i = 0; i <= table.last_form; ++i) {
    FormDescriptor& form = table.entries[i];
    for (std::int16_t* link :
         {&form.next_same_type, &form.first_child, &form.prev_sibling, &form.next_sibling}) {
      if (*link > r) --*link;
    }
  }
}

}  // namespace convert
