#include "tests/support/damaged_returns.h"

namespace testing_support {

std::vector<std::pair<const char*, ReturnBuilder>> damaged_returns() {
  const auto sound = [] {
    ReturnBuilder b;
    b.standard_start().form(Form{.type = 1, .next_same_type = 0});
    return b;
  };
  const auto with = [&](const Bytes& tail) {
    ReturnBuilder b = sound();
    b.raw(tail);
    return b;
  };
  const auto forms = [](std::vector<Form> list) {
    ReturnBuilder b;
    b.standard_start();
    for (const Form& f : list) b.form(f);
    return b;
  };
  return {
      {"record length 2", with({2, 0, 'D'})},
      {"record length 203", with(Bytes{203, 0, 'D'})},
      {"record length 300 cut short", with({44, 1, 'D', 0, 0})},
      {"form record of 46 bytes", with([] {
         Bytes r = testing_support::form_record(Form{.type = 3, .next_same_type = 1}.descriptor());
         r.pop_back();
         r[0] = 46;
         return r;
       }())},
      {"line record of 6 bytes", with({6, 0, 'D', 0, 0, 5})},
      {"line record of 123 bytes",
       [&] {
         ReturnBuilder b = sound();
         b.line(1, 1, 0, Bytes(116, 'x'));
         return b;
       }()},
      {"line before any form of 6 bytes",
       [] {
         ReturnBuilder b;
         b.standard_start().raw({6, 0, 'D', 0, 0, 5}).form(Form{.type = 1, .next_same_type = 0});
         return b;
       }()},
      {"type 6 line 5 left too short by its cut",
       [] {
         ReturnBuilder b;
         b.standard_start()
             .form(Form{.type = 6, .next_same_type = 0})
             .line(5, 1, 0, Bytes(14, 'x'));
         return b;
       }()},
      {"type 22 line 14 without an amount",
       [] {
         ReturnBuilder b;
         b.standard_start().form(Form{.type = 22, .next_same_type = 0}).line(14, 5, 0, Bytes(3, 1));
         return b;
       }()},
      {"type 26 line 82 under a form that is pruned",
       [] {
         ReturnBuilder b;
         b.standard_start()
             .form(Form{.type = 26, .parent_line = 255, .next_same_type = 0})
             .line(82, 1, 0, Bytes(4, 'x'));
         return b;
       }()},
      {"101 form records",
       [] {
         ReturnBuilder b;
         b.standard_start();
         for (int i = 0; i < 101; ++i)
           b.form(Form{.type = 1, .next_same_type = static_cast<std::int16_t>(i)});
         return b;
       }()},
      {"next_same_type -1", forms({Form{.type = 1, .next_same_type = -1}})},
      {"next_same_type beyond the last form", forms({Form{.type = 1, .next_same_type = 1}})},
      {"first_child beyond the last form",
       forms({Form{.type = 1, .next_same_type = 0, .first_child = 3}})},
      {"prev_sibling -2", forms({Form{.type = 1, .next_same_type = 0, .prev_sibling = -2}})},
      {"same-type chain in a circle",
       forms({Form{.type = 3, .next_same_type = 1}, Form{.type = 3, .next_same_type = 0}})},
      {"sibling walk in a circle",
       forms({Form{.type = 1, .next_same_type = 0, .prev_sibling = 1, .next_sibling = 1},
              Form{.type = 3, .next_same_type = 1, .prev_sibling = 0, .next_sibling = 0}})},
      {"a form below itself", forms({Form{.type = 1, .next_same_type = 0, .first_child = 1},
                                     Form{.type = 3, .next_same_type = 1, .first_child = 0}})},
      {"next_sibling not named back",
       forms({Form{.type = 1, .next_same_type = 0, .next_sibling = 1},
              Form{.type = 3, .next_same_type = 1}})},
      {"prev_sibling not named back",
       forms({Form{.type = 1, .next_same_type = 0},
              Form{.type = 3, .next_same_type = 1, .prev_sibling = 0}})},
  };
}

}  // namespace testing_support
