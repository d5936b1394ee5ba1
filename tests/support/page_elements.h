// The elements of explain's HTML page that have a fate, as a test reads
// them back: the page as written or as a browser gives its document.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// The data attributes of every element with a data-fate, in page order.
std::vector<std::map<std::string, std::string>> fated_elements(const std::string& html);

}  // namespace testing_support
