/*
 * Reads an IncomingCall from JSON, writes it and an Action back out, and names JSON values in
 * refusal texts. A record may come as an object keyed by kKeys or as an array holding the five
 * fields in kKeys order. Both readers store each value through store_field, which accepts a string
 * for any field and null only for the three optional ones. The first problem found ends the read,
 * and its text is the one refusal. Writing fills an insertion-ordered object in kKeys order, so
 * the output always has all five keys, with absent ones as null.
 */
#include "incoming_call/record.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <utility>

#include "shell/excerpt.hpp"

namespace incoming_call {
namespace {

// The seen flags in read_object and the positional loop in read_array are both sized by this
// count.
constexpr std::size_t kFieldCount = 5;

// Enumerators follow kKeys, so a Field and its key's index convert into each other by static_cast;
// field_for_key and read_array depend on this order.
enum class Field { CallId, Number, Name, Avatar, QueueName };

// Field order of the array form; also the order in which the record is written.
constexpr std::array<std::string_view, kFieldCount> kKeys = {"callId", "number", "name", "avatar", "queueName"};

// These two may be neither missing nor null; every other field may be either.
bool is_required(Field field) { return field == Field::CallId || field == Field::Number; }

// Exact byte comparison over the five keys: "avatar" gives index 3, which is Field::Avatar, and
// "CallId" gives nothing.
std::optional<Field> field_for_key(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// store_field calls this only for Name, Avatar and QueueName, after it has handled CallId and
// Number, so the default branch stands for QueueName.
std::optional<std::string>& optional_member(IncomingCall& call, Field field) {
  switch (field) {
    case Field::Name:
      return call.name;
    case Field::Avatar:
      return call.avatar;
    default:
      return call.queue_name;
  }
}

// Stores `value` into `field`, or answers the type refusal. Null is accepted for the
// optional fields only, and leaves them absent.
std::optional<std::string> store_field(IncomingCall& call, Field field, const shell::Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (field == Field::CallId) {
      call.call_id = text;
    } else if (field == Field::Number) {
      call.number = text;
    } else {
      optional_member(call, field) = text;
    }
    return std::nullopt;
  }
  // Null for a required field falls through to the refusal: {"callId":null} gives "invalid type:
  // null, expected a string".
  if (value.is_null() && !is_required(field)) {
    optional_member(call, field).reset();
    return std::nullopt;
  }
  return "invalid type: " + describe_json_value(value) + ", expected a string";
}

std::expected<IncomingCall, std::string> read_object(const shell::Json& object) {
  IncomingCall call;
  // A flag is set even when the value is null, so a null optional field counts as present. After
  // the loop, the flags show which required fields came.
  std::array<bool, kFieldCount> seen{};
  // The JSON object keeps its members in byte order of their keys, so the first wrong
  // member by that order decides the refusal.
  for (const auto& [key, value] : object.items()) {
    auto field = field_for_key(key);
    if (!field) continue;  // members the record does not know are ignored, whatever they hold
    auto index = static_cast<std::size_t>(*field);
    if (seen[index]) return std::unexpected("duplicate field `" + std::string(key) + "`");
    seen[index] = true;
    if (auto refusal = store_field(call, *field, value)) return std::unexpected(std::move(*refusal));
  }
  // Runs only after every member has been stored, so a bad value wins over a missing field. CallId
  // is checked first, so {} is refused with "missing field `callId`".
  for (Field required : {Field::CallId, Field::Number}) {
    if (!seen[static_cast<std::size_t>(required)]) {
      return std::unexpected("missing field `" + std::string(kKeys[static_cast<std::size_t>(required)]) + "`");
    }
  }
  return call;
}

std::expected<IncomingCall, std::string> read_array(const shell::Json& array) {
  IncomingCall call;
  const std::size_t length = array.size();
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Length is checked as the loop runs, so a bad element before the end wins: [1] gives a type
    // refusal for element 0, and ["a","b"] gives "invalid length 2, expected struct IncomingCall
    // with 5 elements".
    if (length == i) {
      return std::unexpected("invalid length " + std::to_string(length) +
                             ", expected struct IncomingCall with 5 elements");
    }
    if (auto refusal = store_field(call, static_cast<Field>(i), array[i])) return std::unexpected(std::move(*refusal));
  }
  // Checked only after all five elements are valid: ["a","b",null,null,null,"x"] gives "invalid
  // length 6, expected fewer elements in array".
  if (length > kFieldCount) {
    return std::unexpected("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  }
  return call;
}

// A double in its shortest round-trip digits, written without an exponent and always with a
// decimal point ("1.0", "0.000001", "1e21" as "1000000000000000000000.0").
std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  // If to_chars fails, the text is empty; the steps below then give "0.0".
  std::string_view text(buffer.data(), error == std::errc{} ? static_cast<std::size_t>(end - buffer.data()) : 0);

  std::string sign;
  if (!text.empty() && text.front() == '-') {
    sign = "-";
    text.remove_prefix(1);
  }
  // Worked through for 1.5: the text is "1.5e+00", the digits are "15", the exponent is 0 and
  // point is 1, so the result is "1.5".
  const auto e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  if (e_pos != std::string_view::npos) {
    auto exponent_text = text.substr(e_pos + 1);
    // from_chars does not take a leading '+', so it is dropped first.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  }
  // The decimal point goes after `point` digits.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // 1e-6 is "1e-06": point is -5, so five zeros follow "0.", giving "0.000001".
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // The digits fit in front of the point, so zeros pad them to the right: 1e21 has one digit and
  // point 22, so 21 zeros are added, then ".0".
  if (point >= count) return sign + digits + std::string(static_cast<std::size_t>(point - count), '0') + ".0";
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

// Indent -1 writes the string on one line, quoted and escaped, and ensure_ascii false leaves
// non-ASCII characters as they are.
std::string json_string_text(const std::string& text) {
  // Invalid UTF-8 cannot come from the parser; a value built in code is written replaced
  // rather than throwing.
  return shell::Json(text).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

}  // namespace

// Unsigned integers get their own branch, so a value above the int64 range is shown exactly.
std::string describe_json_value(const shell::Json& value) {
  switch (value.type()) {
    case shell::Json::value_t::null:
      return "null";
    case shell::Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case shell::Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case shell::Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case shell::Json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case shell::Json::value_t::string: {
      // A long string is named by its first characters and its length.
      const auto& text = value.get_ref<const std::string&>();
      // Only the leading part is quoted; shell::cut_note adds the length note when the text was
      // cut.
      return "string " + json_string_text(std::string(shell::leading_part(text))) + shell::cut_note(text);
    }
    case shell::Json::value_t::array:
      return "sequence";
    case shell::Json::value_t::object:
      return "map";
    case shell::Json::value_t::binary:
      return "byte array";
    case shell::Json::value_t::discarded:
      // The discarded type has no name of its own and falls to "unit value" below.
      break;
  }
  return "unit value";
}

// Any other type is refused at once: 42 gives "invalid type: integer `42`, expected struct
// IncomingCall".
std::expected<IncomingCall, std::string> incoming_call_from_json(const shell::Json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return std::unexpected("invalid type: " + describe_json_value(value) + ", expected struct IncomingCall");
}

OrderedJson incoming_call_to_json(const IncomingCall& call) {
  // OrderedJson keeps insertion order, so the assignments below set the written order, which
  // matches kKeys.
  OrderedJson out = OrderedJson::object();
  out["callId"] = call.call_id;
  out["number"] = call.number;
  out["name"] = optional_text(call.name);
  out["avatar"] = optional_text(call.avatar);
  out["queueName"] = optional_text(call.queue_name);
  return out;
}

OrderedJson incoming_call_to_json(const std::optional<IncomingCall>& call) {
  return call ? incoming_call_to_json(*call) : OrderedJson(nullptr);
}

OrderedJson action_to_json(const Action& action) {
  OrderedJson out = OrderedJson::object();
  out["action"] = action.action;
  out["callId"] = action.call_id;
  return out;
}

}  // namespace incoming_call

// Passes the reader's refusal text to shell::fail unchanged.
shell::Result<incoming_call::IncomingCall> shell::ArgReader<incoming_call::IncomingCall>::read(
    const shell::Json& value) {
  auto call = incoming_call::incoming_call_from_json(value);
  if (!call) return shell::fail(std::move(call.error()));
  return std::move(*call);
}
