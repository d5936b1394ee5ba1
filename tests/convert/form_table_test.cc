#include "convert/form_table.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/return_text_fixture.h"

namespace convert {
namespace {

using testing_support::converted_records;
using testing_support::converted_tree;
using testing_support::records_1989;

// Form 1040 with three forms of type 3 on its lines; the second stands on
// line 94, which 1989 does not carry, and the third has a form of type 8
// below it. Each form has a line of its own, so that the 1989 return shows
// which form record each of its forms came from.
const char* const kRenumberingExample = R"(
  autolink
  form form_type=1
  form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=20
    line line_number=0 text="FIRST"
  form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=94
    line line_number=0 text="SECOND"
  form form_type=3 instance=3 parent_type=1 parent_instance=1 parent_line=20
    line line_number=0 text="THIRD"
  form form_type=8 instance=1 parent_type=3 parent_instance=3 parent_line=5
    line line_number=0 text="BELOW THIRD"
)";

TEST(PruneForms, RenumbersAndRelinksTheFormsThatStay) {
  // Pass 2 finds each form record's entry again: the lines follow their
  // forms.
  EXPECT_EQ(converted_records(kRenumberingExample, '2'), records_1989(R"(
    form form_type=1 first_child=1
    form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=22 next_same_type=2 next_sibling=2
      line line_number=0 text="FIRST"
    form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=22 next_same_type=2 first_child=3 prev_sibling=1
      line line_number=0 text="THIRD"
    form form_type=8 instance=1 parent_type=3 parent_instance=2 parent_line=5 next_same_type=3
      line line_number=0 text="BELOW THIRD"
  )"));
}

TEST(PruneForms, RemovingTheLastOfAChainMakesTheOneBeforeItTheLast) {
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=20
    form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=94
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1 first_child=1
    form form_type=3 parent_type=1 parent_instance=1 parent_line=22 next_same_type=1 next_sibling=-1
  )"));
}

TEST(PruneForms, OptionOneKeepsOnlyForm1040AndRemovesSubtreesOfRemovedForms) {
  EXPECT_EQ(converted_records(kRenumberingExample, '1'), records_1989(R"(
    form form_type=1 first_child=-1
  )"));
}

TEST(PruneForms, ALevelZeroFormGoesWithItsWholeSubtree) {
  // The chain of type 17 runs from the form below the removed one on to the
  // one that stays.
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=5 parent_type=1 parent_instance=1 parent_line=40
    form form_type=17 instance=1 parent_type=5 parent_instance=1 parent_line=3
    form form_type=17 instance=2 parent_type=1 parent_instance=1 parent_line=41
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1 first_child=1
    form form_type=17 instance=1 parent_type=1 parent_instance=1 parent_line=43 next_same_type=1 prev_sibling=-1
  )"));
}

TEST(PruneForms, AFormOfTheSameInstanceAsTheRemovedOneKeepsIt) {
  // Two forms of type 3 share instance 1, and the first goes: only the
  // instances above it move down, with their children.
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=94
      line line_number=0 text="GONE"
    form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=20
      line line_number=0 text="SAME"
    form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=20
      line line_number=0 text="NEXT"
    form form_type=8 parent_type=3 parent_instance=2 parent_line=5
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1 first_child=1
    form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=22 next_same_type=2 next_sibling=2
      line line_number=0 text="SAME"
    form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=22 next_same_type=2 first_child=3 prev_sibling=1
      line line_number=0 text="NEXT"
    form form_type=8 parent_type=3 parent_instance=1 parent_line=5
  )"));
}

TEST(PruneForms, WhenEveryFormGoesTheTableIsEmpty) {
  EXPECT_EQ(converted_tree("form form_type=3\nform form_type=5\n", '1'), "no forms\n");
  EXPECT_EQ(converted_tree("", '2'), "no forms\n");
}

TEST(PruneForms, AFormOfTypeZeroGoesWithItsSubtree) {
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=0 parent_type=1 parent_instance=1 parent_line=20
    form form_type=3 parent_type=0 parent_instance=1 parent_line=2
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1 first_child=-1
  )"));
}

// A link byte cannot name entry 0, so the first form of the file is never
// a supporting form, and the children of a renumbered form are walked only
// down to entry 0: the first form keeps its parent instance.
TEST(PruneForms, TheFirstFormIsNeitherASupportingFormNorWalkedAsAChild) {
  const struct {
    const char* name;
    const char* input;
    const char* output;
  } cases[] = {
      {"the first and a later form both support line 5 of a schedule", R"(
        autolink
        form form_type=8 instance=1 parent_type=3 parent_instance=1 parent_line=5
        form form_type=1
        form form_type=3 parent_type=1 parent_instance=1 parent_line=20
          line line_number=5 amount=7 link=1
        form form_type=8 instance=2 parent_type=3 parent_instance=1 parent_line=5
      )",
       R"(
        form form_type=8 instance=1 parent_type=3 parent_instance=1 parent_line=5 next_same_type=3 next_sibling=3
        form form_type=1 first_child=2
        form form_type=3 parent_type=1 parent_instance=1 parent_line=22 next_same_type=2 first_child=0
        form form_type=8 instance=2 parent_type=3 parent_instance=1 parent_line=5 next_same_type=3 prev_sibling=0
      )"},
      {"the first form is the child of a schedule whose instance falls", R"(
        autolink
        form form_type=8 parent_type=3 parent_instance=2 parent_line=5
          line line_number=0 text="BELOW SECOND"
        form form_type=1
        form form_type=3 instance=1 parent_type=1 parent_instance=1 parent_line=94
        form form_type=3 instance=2 parent_type=1 parent_instance=1 parent_line=20
          line line_number=0 text="SECOND"
      )",
       R"(
        form form_type=8 parent_type=3 parent_instance=2 parent_line=5
          line line_number=0 text="BELOW SECOND"
        form form_type=1 first_child=2
        form form_type=3 parent_type=1 parent_instance=1 parent_line=22 next_same_type=2 first_child=0
          line line_number=0 text="SECOND"
      )"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(converted_records(c.input, '2'), records_1989(c.output)) << c.name;
  }
}

TEST(PruneForms, CompactionTakesOutRemovedEntriesAndShiftsLinks) {
  // A, X, Y, B, with X and Y on a parent line that is not carried. B keeps
  // its instances as the file gave them, and its line follows it.
  const std::string input = R"(
    form form_type=1 first_child=3
    form form_type=2 parent_line=255
    form form_type=2 parent_line=255
    form form_type=4 instance=7 parent_instance=9
      line line_number=0 text="B"
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1 next_same_type=0 first_child=1
    form form_type=4 instance=7 parent_instance=9 next_same_type=1 first_child=-1 prev_sibling=-1
      line line_number=0 text="B"
  )"));
}

TEST(LoadForms, RemapsParentLinesAndTurnsType18OnLine86IntoType21) {
  // The forms of type 18 on 1988 line 80 (1989 line 86) become type 21,
  // each with its own line; the chains of types 18 and 21 are laid anew in
  // file order. Line 94 is not carried: a parent line on it reads 255.
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=78
      line line_number=0 text="A"
    form form_type=18 instance=2 parent_type=1 parent_instance=1 parent_line=80
      line line_number=0 text="B"
    form form_type=18 instance=3 parent_type=1 parent_instance=1 parent_line=78
      line line_number=0 text="C"
    form form_type=18 instance=4 parent_type=1 parent_instance=1 parent_line=80
      line line_number=0 text="D"
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20 parent_line2=94
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=84 next_same_type=3
      line line_number=0 text="A"
    form form_type=21 instance=1 parent_type=1 parent_instance=1 parent_line=86 next_same_type=4
      line line_number=0 text="B"
    form form_type=18 instance=2 parent_type=1 parent_instance=1 parent_line=84 next_same_type=3
      line line_number=0 text="C"
    form form_type=21 instance=2 parent_type=1 parent_instance=1 parent_line=86 next_same_type=4
      line line_number=0 text="D"
    form form_type=3 parent_type=1 parent_instance=1 parent_line=22 parent_line2=255
  )"));
}

TEST(LoadForms, AReturnOfAHundredFormsConverts) {
  // Form 1040 and schedules below it, each with a line naming it: both
  // passes take the 100th form and its line. (A 101st is damage, told with
  // its reason among the damage reasons.)
  const auto forms = [](int count, int parent_line) {
    std::string text = "autolink\nform form_type=1\n";
    for (int i = 1; i < count; ++i) {
      text += "form form_type=3 instance=" + std::to_string(i) +
              " parent_type=1 parent_instance=1 parent_line=" + std::to_string(parent_line) +
              "\n  line line_number=0 text=\"SCHEDULE " + std::to_string(i) + "\"\n";
    }
    return text;
  };
  EXPECT_EQ(converted_records(forms(100, 20), '2'), records_1989(forms(100, 22)));
}

TEST(LoadForms, Type21FormsOfTheFileDoNotPushType18InstancesDown) {
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=21 instance=1 parent_type=1 parent_instance=1 parent_line=90
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=80
    form form_type=18 instance=2 parent_type=1 parent_instance=1 parent_line=78
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
    form form_type=21 instance=1 parent_type=1 parent_instance=1 parent_line=99 next_same_type=2
    form form_type=21 instance=2 parent_type=1 parent_instance=1 parent_line=86 next_same_type=2
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=84 next_same_type=3
  )"));
}

TEST(LoadForms, SupportingFormsFollowTheirFormToItsNewTypeAndInstance) {
  // The first form of type 18 becomes 21/1; its supporting form names it,
  // with its parent lines renumbered through type 21 (8 -> 6 and 2 -> 8,
  // where type 18 would give 16 and no line). The second form of type 18
  // is now 18/1, and its supporting form follows.
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=80
    form form_type=19 instance=1 parent_type=18 parent_instance=1 parent_line=8 parent_line2=2
    form form_type=18 instance=2 parent_type=1 parent_instance=1 parent_line=78
    form form_type=19 instance=2 parent_type=18 parent_instance=2 parent_line=8
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
    form form_type=21 instance=1 parent_type=1 parent_instance=1 parent_line=86
    form form_type=19 instance=1 parent_type=21 parent_instance=1 parent_line=6 parent_line2=8
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=84
    form form_type=19 instance=2 parent_type=18 parent_instance=1 parent_line=16
  )"));
}

// A table as pass 1 would leave it for these forms, ready for pruning.
FormTable table_of(const std::vector<FormDescriptor>& forms) {
  FormTable table;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    table.entries[i].descriptor = forms[i];
    table.entries[i].as_read = table.entries[i].descriptor;
  }
  table.count = static_cast<int>(forms.size());
  return table;
}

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
    std::vector<FormDescriptor> forms;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      const std::uint8_t types[] = {1, 3, 19};
      forms.push_back(FormDescriptor{.form_type = types[random() % 3],
                                     .instance = static_cast<std::uint8_t>(1 + random() % 3),
                                     .parent_type = types[random() % 3],
                                     .parent_instance = static_cast<std::uint8_t>(1 + random() % 3),
                                     .parent_line = static_cast<std::uint8_t>(random() % 6),
                                     .parent_line2 = static_cast<std::uint8_t>(random() % 6),
                                     .next_same_type = i});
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
