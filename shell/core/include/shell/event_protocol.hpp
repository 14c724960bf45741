// The event protocol between the shell and a page's bridge, in one place: the command keys the
// bridge sends, the lines a channel carries and the bounds that keep one page from exhausting
// the client. The router, the shell's own commands, the testing engine and the bridge script
// (whose spelling a test holds against these) all use these definitions.
//
// A document that listens opens its event channel (kChannelCommand), a streamed answer whose
// first line names the channel and whose every further line is one event for that document's
// listeners; it registers and drops listeners on the channel by its name (kListenCommand,
// kUnlistenCommand) and says how many bytes of the channel it has read (kAckCommand).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::event_protocol {

// Command keys.
inline constexpr std::string_view kChannelCommand = "plugin:event|channel";
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";
inline constexpr std::string_view kAckCommand = "plugin:event|ack";
inline constexpr std::string_view kEmitCommand = "plugin:event|emit";
inline constexpr std::string_view kEmitToCommand = "plugin:event|emit_to";

// The first line of a channel: {"channel":"<name>"}. Every further line is
// {"event":..., "handlers":[[callback, listener id], ...], "payload":...}.
inline std::string channel_line(std::string_view name) { return "{\"channel\":\"" + std::string(name) + "\"}"; }

// Open channels of one window, and of one origin in one window. The engine cannot tell two
// documents of one origin in one window apart, so the second bound is the finest it can hold:
// a page and its frames of its own origin share it, and leave the rest of the window's room
// to documents of other origins.
inline constexpr std::size_t kMaxChannelsPerWindow = 16;
inline constexpr std::size_t kMaxChannelsPerOrigin = 8;
// Listeners registered on one channel at once.
inline constexpr std::size_t kMaxListenersPerChannel = 512;
// Bytes written into a channel that its document has not yet acknowledged reading. Further
// events wait in the client until acknowledgements make room; one event larger than this
// bound is written once everything before it was read.
inline constexpr std::size_t kMaxUnreadBytes = 8 * 1024 * 1024;
// Bytes of events waiting in the client for room in a channel. An event that would take them
// past this bound is not accepted: the channel ends once everything accepted before it is
// written (one event larger than the bound is accepted when nothing else waits).
inline constexpr std::size_t kMaxWaitingBytes = 32 * 1024 * 1024;
// Event names and listener target labels are kept with each listener.
inline constexpr std::size_t kMaxEventNameBytes = 256;

}  // namespace shell::event_protocol

namespace shell {
using event_protocol::kMaxChannelsPerOrigin;
using event_protocol::kMaxChannelsPerWindow;
using event_protocol::kMaxEventNameBytes;
using event_protocol::kMaxListenersPerChannel;
using event_protocol::kMaxUnreadBytes;
using event_protocol::kMaxWaitingBytes;
}  // namespace shell
