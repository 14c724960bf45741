// Reading and writing the call record: every refusal text, in the order the reader meets them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "incoming_call/record.hpp"

namespace incoming_call {
namespace {

// Builds an IncomingCall from its five members in declaration order: call id, number, then the
// optional name, avatar and queue name. Each optional member stays empty unless it is given, so a
// case names only the members it sets.
IncomingCall call(std::string id, std::string number, std::optional<std::string> name = std::nullopt,
                  std::optional<std::string> avatar = std::nullopt, std::optional<std::string> queue = std::nullopt) {
  return {std::move(id), std::move(number), std::move(name), std::move(avatar), std::move(queue)};
}

// One row of the reader tables. It holds the JSON text and either the record it must yield or,
// when record is empty, the exact refusal text. failure is left empty and unused in rows that
// carry a record.
struct ReadCase {
  const char* input;  // JSON text of the value handed to the reader
  std::optional<IncomingCall> record;
  std::string failure;  // expected text when `record` is none
};

// gtest calls this overload to name a failing row by its input text instead of printing the
// struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.input; }

class ReaderTable : public ::testing::TestWithParam<ReadCase> {};

// The input is parsed with shell::Json::parse before the reader sees it, so each row tests the
// reader on a built value, not on raw text. The ASSERT on has_value comes first, so *result or
// error() is only read on the side the result actually holds.
TEST_P(ReaderTable, reads_record_or_refuses_with_exact_text) {
  const auto& c = GetParam();
  auto result = incoming_call_from_json(shell::Json::parse(c.input));
  if (c.record) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, *c.record);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.failure);
  }
}

// Tails shared by the refusal texts. kStr follows a member or array element of the wrong type.
// kStruct follows a top-level value that is neither an object nor an array, as the
// FoundDescriptions and LongInput rows show.
const std::string kStr = ", expected a string";
const std::string kStruct = ", expected struct IncomingCall";

// Object input: an optional member may be absent or null, and both read as empty, while an empty
// string is kept as a present empty value. Worked orderings: in {"callId":5,"avatar":true},
// "avatar" sorts before "callId", so the boolean is reported. In {"queueName":{},"number":[]},
// "number" sorts first, so the sequence is named.
INSTANTIATE_TEST_SUITE_P(
    ObjectForm, ReaderTable,
    ::testing::Values(
        ReadCase{R"({"callId":"c1","number":"100"})", call("c1", "100"), ""},
        ReadCase{R"({"callId":"c1","number":"100","name":null,"avatar":null,"queueName":null})", call("c1", "100"), ""},
        ReadCase{
            R"j({"queueName":"Support","avatar":"https://a/b.png","name":"Zoë 日本","number":"+1 (555)","callId":"x"})j",
            call("x", "+1 (555)", "Zoë 日本", "https://a/b.png", "Support"), ""},
        ReadCase{R"({"callId":"","number":"","name":""})", call("", "", ""), ""},
        // Unknown members are ignored whatever they hold, also keys differing only in case.
        ReadCase{R"({"callId":"c","number":"1","extra":[1,{}],"Name":5,"callID":false})", call("c", "1"), ""},
        ReadCase{R"({"callid":"c","number":"1"})", std::nullopt, "missing field `callId`"},
        ReadCase{R"({})", std::nullopt, "missing field `callId`"},
        ReadCase{R"({"number":"1"})", std::nullopt, "missing field `callId`"},
        ReadCase{R"({"callId":"c1"})", std::nullopt, "missing field `number`"},
        // A wrong type beats a missing field, and the first wrong key in byte order decides.
        ReadCase{R"({"avatar":3,"number":"1"})", std::nullopt, "invalid type: integer `3`" + kStr},
        ReadCase{R"({"number":2,"name":1})", std::nullopt, "invalid type: integer `1`" + kStr},
        ReadCase{R"({"callId":5,"avatar":true})", std::nullopt, "invalid type: boolean `true`" + kStr},
        ReadCase{R"({"queueName":{},"number":[]})", std::nullopt, "invalid type: sequence" + kStr},
        ReadCase{R"({"callId":"c","number":"1","queueName":false})", std::nullopt,
                 "invalid type: boolean `false`" + kStr},
        ReadCase{R"({"callId":1,"number":"1"})", std::nullopt, "invalid type: integer `1`" + kStr},
        ReadCase{R"({"callId":null,"number":"1"})", std::nullopt, "invalid type: null" + kStr},
        ReadCase{R"({"callId":"c","number":null})", std::nullopt, "invalid type: null" + kStr},
        ReadCase{R"({"callId":"c","number":-5})", std::nullopt, "invalid type: integer `-5`" + kStr},
        ReadCase{R"({"callId":"c","number":18446744073709551615})", std::nullopt,
                 "invalid type: integer `18446744073709551615`" + kStr},
        ReadCase{R"({"callId":"c","number":"1","name":{"a":1}})", std::nullopt, "invalid type: map" + kStr}));

// A top-level value that is neither object nor array is refused with a description of what was
// found. Integers and booleans appear in backticks. Floats are always written with a fractional
// part and no exponent: 1e21 is spelled out and 1.0 keeps its .0. Strings are quoted with
// JSON-style escapes, and null is named by kind alone.
INSTANTIATE_TEST_SUITE_P(
    FoundDescriptions, ReaderTable,
    ::testing::Values(ReadCase{R"(7)", std::nullopt, "invalid type: integer `7`" + kStruct},
                      ReadCase{R"(null)", std::nullopt, "invalid type: null" + kStruct},
                      ReadCase{R"(true)", std::nullopt, "invalid type: boolean `true`" + kStruct},
                      ReadCase{R"(1.5)", std::nullopt, "invalid type: floating point `1.5`" + kStruct},
                      ReadCase{R"(-0.25)", std::nullopt, "invalid type: floating point `-0.25`" + kStruct},
                      ReadCase{R"(1.0)", std::nullopt, "invalid type: floating point `1.0`" + kStruct},
                      ReadCase{R"(1e21)", std::nullopt,
                               "invalid type: floating point `1000000000000000000000.0`" + kStruct},
                      ReadCase{R"(1.25e-7)", std::nullopt, "invalid type: floating point `0.000000125`" + kStruct},
                      ReadCase{R"(0.1)", std::nullopt, "invalid type: floating point `0.1`" + kStruct},
                      ReadCase{R"("c1")", std::nullopt, "invalid type: string \"c1\"" + kStruct},
                      ReadCase{R"("a\"b\\c\nd\u0001é")", std::nullopt,
                               "invalid type: string \"a\\\"b\\\\c\\nd\\u0001é\"" + kStruct}));

// Array input maps positions to the five members in field order. A short array is refused with the
// expected count of 5, and a long one with "expected fewer elements". For [1], the integer at
// position 0 fails before the array's shortness is noticed. In the six-element row, the boolean at
// position 4 is reported before the sixth element counts as too many.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, ReaderTable,
    ::testing::Values(ReadCase{R"(["c1","100",null,null,null])", call("c1", "100"), ""},
                      ReadCase{R"(["c1","100","Ann","pic","Q"])", call("c1", "100", "Ann", "pic", "Q"), ""},
                      ReadCase{R"(["c1","100"])", std::nullopt,
                               "invalid length 2, expected struct IncomingCall with 5 elements"},
                      ReadCase{R"([])", std::nullopt, "invalid length 0, expected struct IncomingCall with 5 elements"},
                      ReadCase{R"(["c1","100",null,null,null,"more"])", std::nullopt,
                               "invalid length 6, expected fewer elements in array"},
                      // Position order decides between a wrong value and a short array.
                      ReadCase{R"([1])", std::nullopt, "invalid type: integer `1`" + kStr},
                      ReadCase{R"(["c","n",5])", std::nullopt, "invalid type: integer `5`" + kStr},
                      ReadCase{R"(["c","n",null,null,true,1])", std::nullopt, "invalid type: boolean `true`" + kStr},
                      ReadCase{R"(["c",null,null,null,null])", std::nullopt, "invalid type: null" + kStr}));

// A long string of the wrong type is named by its first 64 bytes (never part of a character)
// and its length; up to 64 bytes it is quoted whole, as before.
std::string repeated(std::string_view piece, int times) {
  // Appends piece once for each of times; zero or a negative count leaves the result empty.
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each value is handed over as a bare top-level string, which the reader refuses with kStruct, so
// only the description of the string varies. A 64-byte string is still quoted whole, while 65
// bytes already switch to a prefix and a byte count.
TEST(LongInput, a_wrong_type_refusal_quotes_a_long_string_by_a_short_prefix) {
  const std::string a64(64, 'a');
  // For the é row, the string is 1 + 40×2 = 81 bytes. The 31st é ends at byte 63 and the 32nd
  // would span bytes 64 and 65, so the prefix stops at 63 bytes: "a" plus 31 é. In the newline
  // row, the cut counts raw bytes, so 64 newlines become 128 escaped characters.
  struct Case {
    std::string value;
    std::string described;
  } cases[] = {
      {a64, "string \"" + a64 + "\""},
      {a64 + "b", "string \"" + a64 + "\"... (65 bytes)"},
      {std::string(4 * 1024 * 1024, 'a'), "string \"" + a64 + "\"... (4194304 bytes)"},
      // "é" is two bytes: the 64th byte would split one.
      {"a" + repeated("é", 40), "string \"a" + repeated("é", 31) + "\"... (81 bytes)"},
      // The prefix is cut before it is escaped.
      {std::string(70, '\n'), "string \"" + repeated("\\n", 64) + "\"... (70 bytes)"},
  };
  // shell::Json(c.value) builds a JSON string directly, without parsing text, so the 4 MiB row
  // costs no scan. The streamed size names a failing row without printing megabytes.
  for (const Case& c : cases) {
    auto result = incoming_call_from_json(shell::Json(c.value));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "invalid type: " + c.described + kStruct) << c.value.size() << " bytes";
  }
}

// The writer emits all five members in declaration order and writes absent optionals as null
// rather than leaving them out. Quotes and newlines inside values come out escaped. An empty
// optional record is written as plain null.
TEST(RecordWriter, writes_five_members_in_field_order_with_nulls) {
  EXPECT_EQ(incoming_call_to_json(call("c1", "100")).dump(),
            R"({"callId":"c1","number":"100","name":null,"avatar":null,"queueName":null})");
  EXPECT_EQ(incoming_call_to_json(call("", "\"1\"", "Zoë\n", "", "Q")).dump(),
            R"({"callId":"","number":"\"1\"","name":"Zoë\n","avatar":"","queueName":"Q"})");
  EXPECT_EQ(incoming_call_to_json(std::optional<IncomingCall>{}).dump(), "null");
}

// Writing then reading returns an equal record, even with an absent avatar between two present
// members. This shows the nulls the writer produces are read back as absent.
TEST(RecordWriter, written_record_reads_back_equal) {
  const auto original = call("c1", "+49 30", "Ann", std::nullopt, "Sales");
  shell::Json as_shell_json = incoming_call_to_json(original);
  EXPECT_EQ(incoming_call_from_json(as_shell_json), original);
}

// The call_id member is written under the key callId, after action, matching the record's key
// spelling.
TEST(ActionWriter, writes_action_then_call_id) {
  EXPECT_EQ(action_to_json(Action{.action = "answer", .call_id = "c1"}).dump(), R"({"action":"answer","callId":"c1"})");
}

// ArgReader<IncomingCall> is the command-argument path. Its refusal message is the reader's text
// unchanged, and a success equals the record built directly.
TEST(CallArgument, reader_refusal_is_the_record_text) {
  auto refused = shell::ArgReader<IncomingCall>::read(shell::Json(7));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid type: integer `7`, expected struct IncomingCall");
  EXPECT_EQ(shell::ArgReader<IncomingCall>::read(shell::Json::parse(R"({"callId":"a","number":"b"})")), call("a", "b"));
}

}  // namespace
}  // namespace incoming_call
