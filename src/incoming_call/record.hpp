// The record of a ringing call, the payload that reports the user's choice for it, and the
// application-wide slot that holds the call being shown.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/commands.hpp"
#include "shell/json.hpp"
#include "shell/state.hpp"

namespace incoming_call {

// One ringing call as the hosted web app describes it. Texts are kept exactly as given
// (empty ones included); only `call_id` means anything to native code.
struct IncomingCall {
  std::string call_id;                    // "callId"
  std::string number;                     // "number"
  std::optional<std::string> name;        // "name"
  std::optional<std::string> avatar;      // "avatar"
  std::optional<std::string> queue_name;  // "queueName"

  bool operator==(const IncomingCall&) const = default;
};

// What the user chose for which call; the payload of "incoming-call:action".
struct Action {
  std::string action;   // passed on exactly as the page sent it
  std::string call_id;  // "callId" of the call that was taken
};

// The call being shown, if any. Lock only to replace, take or copy the value.
struct CurrentCall : shell::Slot<IncomingCall> {};

// What pages receive keeps its members in insertion order, so a record is written with its
// fields in their fixed order.
using OrderedJson = shell::OrderedJson;

// {"callId":..,"number":..,"name":..,"avatar":..,"queueName":..}, absent fields as null.
OrderedJson incoming_call_to_json(const IncomingCall& call);
// The record, or null for no call.
OrderedJson incoming_call_to_json(const std::optional<IncomingCall>& call);
// {"action":..,"callId":..}
OrderedJson action_to_json(const Action& action);

// Reads a record from its object form or its five-element array form. A refusal carries the
// one text that names what was wrong.
std::expected<IncomingCall, std::string> incoming_call_from_json(const shell::Json& value);

// How a JSON value is named in a refusal: "null", "boolean `true`", "integer `-3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map". A string longer than
// shell::kMaxQuotedBytes is quoted by its first characters and its length:
// "string \"xx...x\"... (4194304 bytes)".
std::string describe_json_value(const shell::Json& value);

}  // namespace incoming_call

// Lets the command table read an `IncomingCall` argument (plain or optional).
template <>
struct shell::ArgReader<incoming_call::IncomingCall> {
  static shell::Result<incoming_call::IncomingCall> read(const shell::Json& value);
  static constexpr std::string_view expected = "struct IncomingCall";
};
