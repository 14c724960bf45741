// Fuzzes the incoming-call record reader: any JSON value is read or refused without a
// crash; a refusal carries a text; a record that was read, written back and read again is the
// same record, and writing it is stable; the action payload keeps the call identifier.
//   build-fuzz/fuzz/incoming_call/fuzz_incoming_call -max_total_time=30 fuzz/incoming_call/corpus
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "incoming_call/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Read as page arguments are: within the shell's depth bound.
  auto parsed = shell::parse_bounded_json(input);
  if (parsed.status != shell::BoundedJson::Status::Parsed) return 0;
  const shell::Json& value = parsed.value;

  auto call = incoming_call::incoming_call_from_json(value);
  if (!call) {
    if (call.error().empty()) std::abort();
    return 0;
  }

  // Pages receive the record as text; read that text back as the hosted web app's record.
  const std::string written = incoming_call::incoming_call_to_json(*call).dump();
  auto reparsed = shell::Json::parse(written, nullptr, false);
  if (reparsed.is_discarded()) std::abort();
  auto again = incoming_call::incoming_call_from_json(reparsed);
  if (!again || !(*again == *call)) std::abort();
  if (incoming_call::incoming_call_to_json(*again).dump() != written) std::abort();

  // The action payload carries the call identifier unchanged, after "action".
  const auto action_text = incoming_call::action_to_json({"answer", call->call_id}).dump();
  auto action = shell::OrderedJson::parse(action_text, nullptr, false);
  if (action.is_discarded() || action.size() != 2 || action.begin().key() != "action" ||
      action["callId"] != call->call_id) {
    std::abort();
  }
  return 0;
}
