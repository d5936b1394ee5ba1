#include "convert/form_table.h"

#include <gtest/gtest.h>

#include <random>

#include "convert/line_map/line_map.h"
#include "host/memory_streams.h"
#include "tests/support/return_builder.h"

namespace convert {
namespace {

using testing_support::Bytes;
using testing_support::Form;
using testing_support::ReturnBuilder;

// A table as pass 1 would leave it for these forms, ready for pruning.
FormTable table_of(const std::vector<Form>& forms) {
  FormTable table;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    table.entries[i].descriptor = forms[i].descriptor();
    table.entries[i].as_read = table.entries[i].descriptor;
  }
  table.count = static_cast<int>(forms.size());
  return table;
}

Fault load(const Bytes& records, FormTable& table) {
  host::MemoryInput input(records);
  RecordReader reader(input);
  return load_forms(reader, table);
}

// The descriptor of entry `i`.
FormDescriptor& at(FormTable& table, int i) {
  return table.entries[static_cast<std::size_t>(i)].descriptor;
}

// Form 1040 with three forms of type 3 on its lines; the third has a form of
// type 8 below it.
std::vector<Form> renumbering_example() {
  return {
      Form{.type = 1, .instance = 1, .next_same_type = 0, .first_child = 1},
      Form{.type = 3,
           .instance = 1,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 22,
           .next_same_type = 2,
           .next_sibling = 2},
      Form{.type = 3,
           .instance = 2,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 255,
           .next_same_type = 3,
           .prev_sibling = 1,
           .next_sibling = 3},
      Form{.type = 3,
           .instance = 3,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 22,
           .next_same_type = 3,
           .first_child = 4,
           .prev_sibling = 2},
      Form{.type = 8,
           .instance = 1,
           .parent_type = 3,
           .parent_instance = 3,
           .parent_line = 5,
           .next_same_type = 4},
  };
}

TEST(PruneForms, RenumbersAndRelinksTheFormsThatStay) {
  FormTable table = table_of(renumbering_example());
  prune_forms(table, '2');
  ASSERT_EQ(table.count, 4);
  const auto e = [&](int i) -> const FormDescriptor& { return at(table, i); };
  EXPECT_EQ(e(0).form_type, 1);
  EXPECT_EQ(e(0).first_child, 1);
  EXPECT_EQ(e(1).form_type, 3);
  EXPECT_EQ(e(1).instance, 1);
  EXPECT_EQ(e(1).next_same_type, 2);
  EXPECT_EQ(e(1).next_sibling, 2);
  EXPECT_EQ(e(2).form_type, 3);
  EXPECT_EQ(e(2).instance, 2);
  EXPECT_EQ(e(2).next_same_type, 2);
  EXPECT_EQ(e(2).prev_sibling, 1);
  EXPECT_EQ(e(2).first_child, 3);
  EXPECT_EQ(e(3).form_type, 8);
  EXPECT_EQ(e(3).parent_instance, 2);
  EXPECT_EQ(e(3).next_same_type, 3);
  EXPECT_EQ(table.entries[2].as_read.instance, 3);
  EXPECT_EQ(table.record_entry[2], -1);
  EXPECT_EQ(table.record_entry[3], 2);
  EXPECT_EQ(table.record_entry[4], 3);
}

TEST(PruneForms, RemovingTheLastOfAChainMakesTheOneBeforeItTheLast) {
  FormTable table = table_of({
      Form{.type = 1, .instance = 1, .next_same_type = 0, .first_child = 1},
      Form{.type = 3,
           .instance = 1,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 22,
           .next_same_type = 2,
           .next_sibling = 2},
      Form{.type = 3,
           .instance = 2,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 255,
           .next_same_type = 2,
           .prev_sibling = 1},
  });
  prune_forms(table, '2');
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(at(table, 1).next_same_type, 1);
  EXPECT_EQ(at(table, 1).next_sibling, -1);
}

TEST(PruneForms, OptionOneKeepsOnlyForm1040AndRemovesSubtreesOfRemovedForms) {
  FormTable table = table_of(renumbering_example());
  prune_forms(table, '1');
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(at(table, 0).form_type, 1);
  EXPECT_EQ(at(table, 0).first_child, -1);
}

TEST(PruneForms, ALevelZeroFormGoesWithItsWholeSubtree) {
  FormTable table = table_of({
      Form{.type = 1, .instance = 1, .next_same_type = 0, .first_child = 1},
      Form{.type = 5,
           .instance = 1,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 40,
           .next_same_type = 1,
           .first_child = 2,
           .next_sibling = 3},
      Form{.type = 17,
           .instance = 1,
           .parent_type = 5,
           .parent_instance = 1,
           .parent_line = 3,
           .next_same_type = 2},
      Form{.type = 17,
           .instance = 2,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 41,
           .next_same_type = 3,
           .prev_sibling = 1},
  });
  // The chain of type 17 runs from the removed form on to the one that stays.
  at(table, 2).next_same_type = 3;
  prune_forms(table, '2');
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(at(table, 1).form_type, 17);
  EXPECT_EQ(at(table, 1).instance, 1);
  EXPECT_EQ(at(table, 1).prev_sibling, -1);
  EXPECT_EQ(at(table, 0).first_child, 1);
  EXPECT_EQ(at(table, 1).next_same_type, 1);
}

TEST(PruneForms, WhenEveryFormGoesTheTableIsEmpty) {
  FormTable table =
      table_of({Form{.type = 3, .next_same_type = 0}, Form{.type = 5, .next_same_type = 1}});
  prune_forms(table, '1');
  EXPECT_EQ(table.count, 0);
  FormTable empty;
  prune_forms(empty, '2');
  EXPECT_EQ(empty.count, 0);
}

TEST(PruneForms, AFormOfTypeZeroGoesWithItsSubtree) {
  FormTable table = table_of({
      Form{.type = 1, .instance = 1, .next_same_type = 0, .first_child = 1},
      Form{.type = 0,
           .instance = 1,
           .parent_type = 1,
           .parent_instance = 1,
           .parent_line = 22,
           .next_same_type = 1,
           .first_child = 2},
      Form{.type = 3,
           .instance = 1,
           .parent_type = 0,
           .parent_instance = 1,
           .parent_line = 2,
           .next_same_type = 2},
  });
  prune_forms(table, '2');
  EXPECT_EQ(table.count, 1);
}

TEST(PruneForms, CompactionTakesOutRemovedEntriesAndShiftsLinks) {
  // A, X, Y, B, with X and Y on a parent line that is not carried.
  FormTable table = table_of({
      Form{.type = 1, .next_same_type = 0, .first_child = 3},
      Form{.type = 2, .parent_line = 255, .next_same_type = 1},
      Form{.type = 2, .parent_line = 255, .next_same_type = 2},
      Form{.type = 4, .instance = 7, .parent_instance = 9, .next_same_type = 3, .prev_sibling = -1},
  });
  prune_forms(table, '2');
  ASSERT_EQ(table.count, 2);
  EXPECT_EQ(at(table, 0).first_child, 1);
  EXPECT_EQ(at(table, 0).next_same_type, 0);
  EXPECT_EQ(at(table, 1).form_type, 4);
  EXPECT_EQ(at(table, 1).next_same_type, 1);
  EXPECT_EQ(at(table, 1).prev_sibling, -1);
  EXPECT_EQ(at(table, 1).first_child, -1);
  // B's descriptor as the file gave it moves with it.
  EXPECT_EQ(table.entries[1].as_read.instance, 7);
  EXPECT_EQ(table.entries[1].as_read.parent_instance, 9);
  EXPECT_EQ(table.record_entry[3], 1);
}

TEST(LoadForms, RemapsParentLinesAndTurnsType18OnLine86IntoType21) {
  ReturnBuilder b;
  b.form(Form{.type = 1, .next_same_type = 0, .first_child = 1});
  for (int i = 0; i < 4; ++i) {
    b.form(Form{.type = 18,
                .instance = static_cast<std::uint8_t>(i + 1),
                .parent_type = 1,
                .parent_instance = 1,
                .parent_line = static_cast<std::uint8_t>(i % 2 == 1 ? 80 : 78),
                .next_same_type = static_cast<std::int16_t>(i == 3 ? 4 : i + 2),
                .prev_sibling = static_cast<std::int16_t>(i == 0 ? -1 : i),
                .next_sibling = static_cast<std::int16_t>(i + 2)});
  }
  b.form(Form{.type = 3,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 20,
              .parent_line2 = 94,
              .next_same_type = 5,
              .prev_sibling = 4});
  FormTable table;
  ASSERT_FALSE(load(b.bytes(), table));
  ASSERT_EQ(table.count, 6);
  const std::pair<int, int> expected[] = {{1, 1}, {18, 1}, {21, 1}, {18, 2}, {21, 2}, {3, 1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(at(table, i).form_type, expected[i].first) << i;
    EXPECT_EQ(at(table, i).instance, expected[i].second) << i;
  }
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(table.entries[i].as_read.instance, i);
  EXPECT_EQ(at(table, 2).parent_line, 86);
  EXPECT_EQ(at(table, 1).parent_line, 84);
  EXPECT_EQ(at(table, 5).parent_line, 22);
  EXPECT_EQ(at(table, 5).parent_line2, 255);
  // The chains of types 18 and 21 are laid anew in file order.
  EXPECT_EQ(at(table, 1).next_same_type, 3);
  EXPECT_EQ(at(table, 3).next_same_type, 3);
  EXPECT_EQ(at(table, 2).next_same_type, 4);
  EXPECT_EQ(at(table, 4).next_same_type, 4);
}

TEST(LoadForms, Type21FormsOfTheFileDoNotPushType18InstancesDown) {
  ReturnBuilder b;
  b.form(Form{.type = 1, .next_same_type = 0, .first_child = 1});
  b.form(Form{.type = 21,
              .instance = 1,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 90,
              .next_same_type = 1,
              .next_sibling = 2});
  b.form(Form{.type = 18,
              .instance = 1,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 80,
              .next_same_type = 3,
              .prev_sibling = 1,
              .next_sibling = 3});
  b.form(Form{.type = 18,
              .instance = 2,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 78,
              .next_same_type = 3,
              .prev_sibling = 2});
  FormTable table;
  ASSERT_FALSE(load(b.bytes(), table));
  EXPECT_EQ(at(table, 1).instance, 1);
  EXPECT_EQ(at(table, 2).form_type, 21);
  EXPECT_EQ(at(table, 2).instance, 2);
  EXPECT_EQ(at(table, 3).form_type, 18);
  EXPECT_EQ(at(table, 3).instance, 1);
  EXPECT_EQ(at(table, 1).next_same_type, 2);
  EXPECT_EQ(at(table, 2).next_same_type, 2);
  EXPECT_EQ(at(table, 3).next_same_type, 3);
}

TEST(LoadForms, SupportingFormsFollowTheirFormToItsNewTypeAndInstance) {
  ReturnBuilder b;
  b.form(Form{.type = 1, .next_same_type = 0, .first_child = 1});
  b.form(Form{.type = 18,
              .instance = 1,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 80,
              .next_same_type = 3,
              .first_child = 2,
              .next_sibling = 3});
  b.form(Form{.type = 19,
              .instance = 1,
              .parent_type = 18,
              .parent_instance = 1,
              .parent_line = 8,
              .parent_line2 = 2,
              .next_same_type = 4});
  b.form(Form{.type = 18,
              .instance = 2,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 78,
              .next_same_type = 3,
              .first_child = 4,
              .prev_sibling = 1});
  b.form(Form{.type = 19,
              .instance = 2,
              .parent_type = 18,
              .parent_instance = 2,
              .parent_line = 8,
              .next_same_type = 4});
  FormTable table;
  ASSERT_FALSE(load(b.bytes(), table));
  // The first type-18 form became 21/1; its supporting form names it, with
  // its parent lines renumbered through type 21 (8 -> 6 and 2 -> 8, where
  // type 18 would give 16 and no line).
  EXPECT_EQ(at(table, 2).parent_type, 21);
  EXPECT_EQ(at(table, 2).parent_instance, 1);
  EXPECT_EQ(at(table, 2).parent_line, 6);
  EXPECT_EQ(at(table, 2).parent_line2, 8);
  // The second type-18 form is now 18/1, and its supporting form follows.
  EXPECT_EQ(at(table, 3).instance, 1);
  EXPECT_EQ(at(table, 4).parent_type, 18);
  EXPECT_EQ(at(table, 4).parent_instance, 1);
  EXPECT_EQ(at(table, 4).parent_line, 16);
}

}  // namespace
}  // namespace convert

namespace convert {
namespace {

// The supporting form of a line as the table is searched entry by entry.
std::uint8_t search_for_supporting_form(const FormTable& table, int f, int line) {
  const FormDescriptor& form = table.entries[f].descriptor;
  for (int i = 0; i < table.count; ++i) {
    const FormDescriptor& e = table.entries[i].descriptor;
    if (e.parent_type == form.form_type && e.parent_instance == form.instance &&
        (e.parent_line == line || e.parent_line2 == line)) {
      return static_cast<std::uint8_t>(i);
    }
  }
  return 0;
}

TEST(PruneForms, TheSupportingFormIndexAgreesWithASearchOfTheTable) {
  std::mt19937 random(74);
  for (int round = 0; round < 200; ++round) {
    // Forms of a few types and instances, so that keys repeat, with parent
    // lines that repeat too; links all -1 and chains to themselves.
    std::vector<Form> forms;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t types[] = {1, 3, 19};
      forms.push_back(Form{.type = types[random() % 3],
                           .instance = static_cast<std::uint8_t>(1 + random() % 3),
                           .parent_type = types[random() % 3],
                           .parent_instance = static_cast<std::uint8_t>(1 + random() % 3),
                           .parent_line = static_cast<std::uint8_t>(random() % 6),
                           .parent_line2 = static_cast<std::uint8_t>(random() % 6),
                           .next_same_type = static_cast<std::int16_t>(i)});
    }
    FormTable table = table_of(forms);
    prune_forms(table, '2');
    for (int f = 0; f < table.count; ++f) {
      for (int line = 0; line < 256; ++line) {
        ASSERT_EQ(table.entries[f].supporting[line], search_for_supporting_form(table, f, line))
            << "round " << round << " form " << f << " line " << line;
      }
    }
  }
}

}  // namespace
}  // namespace convert
