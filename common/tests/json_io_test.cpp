/*
 * Pins down JSON parsing, file reading with a size limit, and compact serialisation. Table rows
 * run under SCOPED_TRACE, so a failed expectation names its row and the loop goes on. The file
 * case writes its inputs into a temporary folder, reads them back and removes the folder last. The
 * base64 case sends its joined text back through ParseJsonObject, so it relies on the parser that
 * the first case checks.
 */
#include "json_io.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace orvelle {
namespace {

TEST(ParseJsonObject, OnlyObjectsCount) {
  struct Row {
    const char* text;
    bool object;
  } rows[] = {
      {R"({"a":1})", true}, {" {} \n", true},   {"[1,2]", false},
      {"\"text\"", false},  {"42", false},      {"null", false},
      {"", false},          {"{\"a\":", false}, {"{} trailing", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseJsonObject(row.text).has_value(), row.object);
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps each literal's full length, so the bytes after an embedded NUL reach the
  // parser; as a C string the first text would shrink to a valid {}.
  for (std::string_view text : {"{}\0junk"sv, "{\"a\":\"b\0\"}"sv, "\0{}"sv, "{}\0"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(ParseJsonObject(text));
  }
}

TEST(ReadJsonObjectFile, MissingMalformedOversizedAndNonObjectGiveNothing) {
  // ok.json takes 21 bytes and fits; long.json takes 55 and must be refused although its JSON is
  // well-formed.
  constexpr std::size_t kLimit = 32;
  // The process id keeps test processes that run at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("json_io_test." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const char* text) {
    // The unnamed stream dies at the end of this statement, which flushes and closes the file
    // before its path is handed on.
    std::ofstream(dir / name) << text;
    return dir / name;
  };
  EXPECT_EQ((*ReadJsonObjectFile(write("ok.json", R"({"state":"connected"})"), kLimit))["state"],
            "connected");
  EXPECT_FALSE(ReadJsonObjectFile(dir / "missing.json", kLimit));
  EXPECT_FALSE(ReadJsonObjectFile(write("half.json", R"({"state":"conn)"), kLimit));
  EXPECT_FALSE(ReadJsonObjectFile(write("array.json", "[]"), kLimit));
  EXPECT_FALSE(ReadJsonObjectFile(dir, kLimit));  // a folder is unreadable as a file
  EXPECT_FALSE(ReadJsonObjectFile(
      write("long.json", R"({"state":"connected","message":"longer than the limit"})"), kLimit));
  std::filesystem::remove_all(dir);
}

TEST(CompactJson, KeepsUtf8AndHasNoWhitespace) {
  nlohmann::json value = {{"text", "é€😀"}, {"list", {1, 2}}, {"path", "a/b"}};
  // nlohmann::json sorts object keys by default, so "list" comes first although "text" was
  // inserted first.
  EXPECT_EQ(CompactJson(value), R"({"list":[1,2],"path":"a/b","text":"é€😀"})");
  EXPECT_EQ(CompactJson({{"line", "a\nb"}}), R"({"line":"a\nb"})");
}

TEST(CompactJson, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(CompactJson({{"t", std::string("a\xff")}}), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace orvelle

namespace orvelle {
namespace {

TEST(SplitAroundBase64Test, HeadAndTailMakeTheObjectWithTheTextInPlace) {
  struct Row {
    const char* name;
    nlohmann::json object;
  } rows[] = {
      {"no other members", nlohmann::json::object()},
      {"other members", {{"width", 2}, {"mimeType", "image/png"}, {"text", "\"é\"\n"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Base64Member split = SplitAroundBase64(row.object, "data");
    // Base64 text needs no JSON escaping, so plain joining must give a parseable object, with no
    // stray comma when there are no other members.
    const auto parsed = ParseJsonObject(split.head + "QUJD" + split.tail);
    ASSERT_TRUE(parsed.has_value());
    nlohmann::json expected = row.object;
    expected["data"] = "QUJD";
    EXPECT_EQ(*parsed, expected);
  }
}

}  // namespace
}  // namespace orvelle
