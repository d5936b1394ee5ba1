/*
 * Checks the text JsonWriter builds from chained calls: where commas fall, what clear() leaves
 * behind and how string() escapes bytes.
 */
#include "driver/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace driver {
namespace {

TEST(JsonWriter, NestsWithCommasOnlyBetweenValues) {
  JsonWriter json;
  json.begin_object()
      .field("file", "C:\\MYTAX.R88")
      .field("result", 0)
      .field("converted", true)
      .key("forms")
      .begin_array()
      .number(1)
      .number(-2)
      .begin_object()
      .end_object()
      .end_array()
      .key("reason")
      .null()
      .end_object();
  EXPECT_EQ(
      json.text(),
      R"({"file":"C:\\MYTAX.R88","result":0,"converted":true,"forms":[1,-2,{}],"reason":null})");
  // The same writer is used again, so a comma or nesting level left over from the object would
  // spoil the plain "[]".
  json.clear();
  json.begin_array().end_array();
  EXPECT_EQ(json.text(), "[]");
}

TEST(JsonWriter, EveryByteOfAStringComesOutAsValidJson) {
  // The NUL case gives its length, 4, because a bare literal would end at its first byte. Bytes
  // from 0x7f up become one escape apiece.
  const struct {
    std::string bytes;
    const char* json;
  } cases[] = {
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"\x7f\x80\xe9\xff", R"("\u007f\u0080\u00e9\u00ff")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    JsonWriter json;
    json.string(c.bytes);
    EXPECT_EQ(json.text(), c.json);
  }
}

}  // namespace
}  // namespace driver
