/*
 * Checks the JSON serializer's output text. Ad hoc Json objects list their keys in byte order,
 * while OrderedJson records keep insertion order. Pretty output indents two spaces per level and
 * keeps empty containers on one line. Strings escape quote, backslash and control bytes, and
 * ill-formed UTF-8 turns into a replacement sequence.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"

namespace vaxel {
namespace {

TEST(Json, AdHocObjectsAreSortedByKeyBytes) {
  Json j;
  j["public_key"] = "k";
  j["ok"] = true;
  j["config_dir"] = "/d";
  j["device_id"] = nullptr;
  EXPECT_EQ(json::pretty(j),
            "{\n  \"config_dir\": \"/d\",\n  \"device_id\": null,\n  \"ok\": true,\n  \"public_key\": \"k\"\n}");
}

TEST(Json, RecordsKeepDeclaredOrder) {
  OrderedJson j;
  j["ok"] = true;
  j["access_token"] = "t";
  EXPECT_EQ(json::compact(j), R"({"ok":true,"access_token":"t"})");
}

TEST(Json, NestingAndEmptyContainers) {
  OrderedJson j;
  j["a"] = OrderedJson::object();
  j["b"] = OrderedJson::array();
  j["c"] = OrderedJson::array({OrderedJson{{"x", 1}}});
  EXPECT_EQ(json::pretty(j),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {\n      \"x\": 1\n    }\n  ]\n}");
}

TEST(Json, MinimalEscaping) {
  Json j = "q\" b\\ \b\f\n\r\t \x01\x1f / \xc3\xa9 \xe2\x82\xac";
  EXPECT_EQ(json::compact(j), "\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f / \xc3\xa9 \xe2\x82\xac\"");
}

TEST(Json, IllFormedUtf8BecomesReplacementCharacter) {
  Json j = std::string("a\xff" "b");
  EXPECT_EQ(json::compact(j), "\"a\xef\xbf\xbd" "b\"");
}

}  // namespace
}  // namespace vaxel
