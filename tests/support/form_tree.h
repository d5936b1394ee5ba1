// Random trees of forms for generated returns: Form 1040 at the root, each
// other form supporting one before it, and the keys and links of the tree
// (instances, parent keys, same-type chains, first children, siblings) as a
// well-formed return has them. The benchmark's returns and the tests'
// generated returns grow from it; header-only, so that the benchmark needs
// nothing of the tests' libraries.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/record_format.h"

namespace testing_support {

struct TreeForm {
  convert::FormDescriptor descriptor;
  int parent = -1;  // the form it supports; -1 for the root
  std::vector<int> children;
};

// A tree of `count` forms. For each form after the root, `parent_of(index)`
// picks the form it supports, and then `shape(descriptor)` gives it its
// type and parent lines; in that order, so that a seeded generator draws
// the same numbers each time.
template <typename ParentOf, typename Shape>
std::vector<TreeForm> grow_form_tree(int count, ParentOf parent_of, Shape shape) {
  std::vector<TreeForm> forms(static_cast<std::size_t>(count));
  int instances[256] = {};
  forms[0].descriptor.form_type = 1;
  forms[0].descriptor.instance = 1;
  instances[1] = 1;
  for (int index = 1; index < count; ++index) {
    const int parent = parent_of(index);
    TreeForm& form = forms[static_cast<std::size_t>(index)];
    const convert::FormDescriptor& above = forms[static_cast<std::size_t>(parent)].descriptor;
    form.parent = parent;
    shape(form.descriptor);
    form.descriptor.instance = static_cast<std::uint8_t>(++instances[form.descriptor.form_type]);
    form.descriptor.parent_type = above.form_type;
    form.descriptor.parent_instance = above.instance;
    forms[static_cast<std::size_t>(parent)].children.push_back(index);
  }
  for (int index = 0; index < count; ++index) {
    TreeForm& form = forms[static_cast<std::size_t>(index)];
    form.descriptor.next_same_type = index;
    for (int later = index + 1; later < count; ++later) {
      if (forms[static_cast<std::size_t>(later)].descriptor.form_type ==
          form.descriptor.form_type) {
        form.descriptor.next_same_type = later;
        break;
      }
    }
    form.descriptor.first_child = form.children.empty() ? -1 : form.children[0];
    for (std::size_t at = 0; at < form.children.size(); ++at) {
      convert::FormDescriptor& child =
          forms[static_cast<std::size_t>(form.children[at])].descriptor;
      child.prev_sibling = at == 0 ? -1 : form.children[at - 1];
      child.next_sibling = at + 1 == form.children.size() ? -1 : form.children[at + 1];
    }
  }
  return forms;
}

}  // namespace testing_support
