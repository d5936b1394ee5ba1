// Every input kept in the fuzz corpus checked against the same properties
// the fuzzers check, each as a test of its own under its file's name: a
// seed says what it holds, an input the fuzzer found says what it changed,
// and one that found a fault says which.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/properties.h"

namespace {

using CorpusInput = std::filesystem::path;

std::vector<CorpusInput> corpus(const std::string& target) {
  std::vector<CorpusInput> inputs;
  const std::filesystem::path folder = std::filesystem::path(CORPUS_DIR) / target;
  std::error_code missing;
  for (const auto& entry : std::filesystem::directory_iterator(folder, missing)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test's name is the file's, with what a test name cannot hold as '_'.
std::string test_name(const testing::TestParamInfo<CorpusInput>& info) {
  std::string name = info.param.filename().string();
  for (char& c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return name;
}

// libFuzzer names what it keeps by the input's SHA-1, which says nothing.
bool is_bare_hash(const std::string& name) {
  return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

TEST(FuzzCorpus, EveryTargetHasNamedInputs) {
  for (const char* target : {"convert", "return_text", "dos_names"}) {
    const std::vector<CorpusInput> inputs = corpus(target);
    EXPECT_FALSE(inputs.empty()) << "fuzz/corpus/" << target << " holds no input";
    for (const CorpusInput& input : inputs) {
      EXPECT_FALSE(is_bare_hash(input.filename().string()))
          << input << ": name it for what it holds, or for the fault it found";
    }
  }
}

class Conversion : public testing::TestWithParam<CorpusInput> {};

TEST_P(Conversion, GivesAWellFormedReturnOrARefusal) {
  const std::string bytes = contents(GetParam());
  const fuzz::Bytes input(bytes.begin(), bytes.end());
  for (char option : {'1', '2'}) {
    EXPECT_EQ(fuzz::check_conversion(input, option), "") << "option -" << option;
  }
  EXPECT_EQ(fuzz::check_dump_round_trip(input), "");
}

INSTANTIATE_TEST_SUITE_P(FuzzCorpus, Conversion, testing::ValuesIn(corpus("convert")), test_name);

class ReturnText : public testing::TestWithParam<CorpusInput> {};

TEST_P(ReturnText, IsRefusedOrMadeBackFromItsDump) {
  const std::string text = contents(GetParam());
  EXPECT_EQ(fuzz::check_return_text(text), "");
  EXPECT_EQ(fuzz::check_dump_round_trip(fuzz::Bytes(text.begin(), text.end())), "");
}

INSTANTIATE_TEST_SUITE_P(FuzzCorpus, ReturnText, testing::ValuesIn(corpus("return_text")),
                         test_name);

class DosNames : public testing::TestWithParam<CorpusInput> {};

TEST_P(DosNames, StayWithinTheirRulesAndTheirDrive) {
  EXPECT_EQ(fuzz::check_dos_names(contents(GetParam())), "");
}

INSTANTIATE_TEST_SUITE_P(FuzzCorpus, DosNames, testing::ValuesIn(corpus("dos_names")), test_name);

}  // namespace
