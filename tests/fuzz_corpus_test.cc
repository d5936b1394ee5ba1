// Every input kept in the fuzz corpus, the regressions among them, checked
// against the same properties the fuzzers check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/properties.h"

namespace {

std::vector<std::filesystem::path> corpus(const std::string& target) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(std::string(CORPUS_DIR) + "/" + target)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FuzzCorpus, Conversions) {
  const auto files = corpus("convert");
  EXPECT_FALSE(files.empty());
  for (const auto& file : files) {
    const std::string bytes = contents(file);
    const fuzz::Bytes input(bytes.begin(), bytes.end());
    for (char option : {'1', '2'}) {
      EXPECT_EQ(fuzz::check_conversion(input, option), "") << file << " option " << option;
    }
  }
}

TEST(FuzzCorpus, ReturnTexts) {
  for (const auto& file : corpus("return_text")) {
    EXPECT_EQ(fuzz::check_return_text(contents(file)), "") << file;
  }
}

TEST(FuzzCorpus, DosNames) {
  for (const auto& file : corpus("dos_names")) {
    EXPECT_EQ(fuzz::check_dos_names(contents(file)), "") << file;
  }
}

}  // namespace
