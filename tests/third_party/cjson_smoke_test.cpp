// cJSON parses a manifest-like document and prints it back, with its memory from the
// image's heap.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_heap.h"

namespace {

TEST(CjsonSmoke, ParsesAndPrints) {
  // The test compares a difference because other tests in the process have already made heap
  // requests.
  const size_t requests_before = test_heap_request_count();
  cJSON* doc = cJSON_Parse(R"({"manifest_version": 1, "target": 7, "firmware": "fw.dfu", "list": [1, 2]})");
  ASSERT_NE(doc, nullptr);
  // Only a lower bound is checked, since the parser may make more requests than one per value.
  EXPECT_GE(test_heap_request_count() - requests_before, 7u) << "one node per value, and the strings";
  EXPECT_EQ(cJSON_GetObjectItem(doc, "target")->valueint, 7);
  EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(doc, "firmware")), "fw.dfu");
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(doc, "list")), 2);
  char* text = cJSON_PrintUnformatted(doc);
  EXPECT_EQ(std::string(text), R"({"manifest_version":1,"target":7,"firmware":"fw.dfu","list":[1,2]})");
  cJSON_free(text);
  cJSON_Delete(doc);
  // A truncated document must give null rather than a partial tree.
  EXPECT_EQ(cJSON_Parse("{\"unterminated\": "), nullptr);
}

}  // namespace
