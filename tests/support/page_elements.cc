/*
 * Searches the page as text with two regular expressions, one for tags and one for the attributes
 * within a tag, and gives one map of names to values per tag.
 */
#include "tests/support/page_elements.h"

#include <regex>

namespace testing_support {

std::vector<std::map<std::string, std::string>> fated_elements(const std::string& html) {
  std::vector<std::map<std::string, std::string>> elements;
  // The element name is letters only, so a heading tag such as h2 would not match.
  const std::regex tag("<[a-z]+ [^>]*data-fate=[^>]*>");
  const std::regex attribute("(data-[a-z0-9-]+)=\"([^\"]*)\"");
  for (auto t = std::sregex_iterator(html.begin(), html.end(), tag); t != std::sregex_iterator();
       ++t) {
    const std::string text = t->str();
    std::map<std::string, std::string> element;
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      element[(*a)[1]] = (*a)[2];
    }
    elements.push_back(element);
  }
  return elements;
}

}  // namespace testing_support
