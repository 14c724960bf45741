/*
 * Answers permission and notification queries through the one installed Platform, which is read
 * under a lock. Each query holds an AwaitedAnswer place in its kind's counter while it lives. It
 * runs its platform calls as a blocking task; that task registers a callback which sends into a
 * one-shot channel and returns a wait limit. The query then awaits the channel with that limit.
 * The notification queries get no limit when there is no notification centre. A missing or late
 * answer becomes kUnknown, false or a kNoAnswer refusal.
 */
#include "permissions/imp/imp.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "shell/excerpt.hpp"
#include "shell/one_shot.hpp"

namespace permissions::imp {

namespace {

// Both install_platform and platform() take this lock, so each caller gets a whole shared_ptr copy
// even while another thread installs.
std::mutex platform_mutex;
std::shared_ptr<Platform> installed;

// A failure text, or the value.
template <class T>
using Answer = std::variant<T, std::string>;

// The answers one query awaits.
struct Awaited {
  std::string_view what;
  // Queries of this kind alive at the moment, counted up and down without the lock.
  std::atomic<std::size_t> count{0};
};
Awaited notifications{"notification"};
Awaited statuses{"notification status"};
Awaited microphone_prompts{"microphone prompt"};
Awaited notification_prompts{"notification prompt"};

// One answer awaited, counted for as long as the query lives.
class AwaitedAnswer {
 public:
  explicit AwaitedAnswer(Awaited& awaited) : awaited_(awaited) {
    // fetch_add returns the count before the increment. With a limit of N, the (N+1)th live query
    // sees N, takes its increment back and throws. The destructor never runs for a constructor
    // that threw, so the decrement is done here by hand.
    if (awaited_.count.fetch_add(1) >= kMaxAwaitedAnswers) {
      --awaited_.count;
      throw TooManyAwaitedAnswers(awaited_.what);
    }
  }
  // The place is held until the query's coroutine ends, so a query waiting out its full limit
  // keeps it the whole time.
  ~AwaitedAnswer() { --awaited_.count; }
  AwaitedAnswer(const AwaitedAnswer&) = delete;
  AwaitedAnswer& operator=(const AwaitedAnswer&) = delete;

 private:
  Awaited& awaited_;
};

}  // namespace

TooManyAwaitedAnswers::TooManyAwaitedAnswers(std::string_view what)
    : std::runtime_error("the platform request was refused: " + std::to_string(kMaxAwaitedAnswers) + " " +
                         std::string(what) + " answers are already awaited") {}

void install_platform(std::shared_ptr<Platform> platform) {
  std::lock_guard lock(platform_mutex);
  installed = std::move(platform);
}

std::shared_ptr<Platform> platform() {
  std::lock_guard lock(platform_mutex);
  if (!installed) shell::fatal("no platform layer installed for permissions and notifications");
  return installed;
}

std::string_view microphone_status_text(std::int64_t status) {
  // Read as unsigned: a negative number is an unknown one.
  switch (static_cast<std::uint64_t>(status)) {
    case 0:
      return kNotDetermined;
    case 1:
      return kDenied;  // restricted by the system
    case 2:
      return kDenied;
    case 3:
      return kGranted;
    default:
      return kUnknown;
  }
}

std::string_view notification_status_text(std::int64_t status) {
  switch (status) {
    case 0:
      return kNotDetermined;
    case 1:
      return kDenied;
    case 2:
      return kGranted;
    case 3:
      return kGranted;  // provisional
    case 4:
      return kGranted;  // ephemeral
    default:
      return kUnknown;
  }
}

// Answers null when there is no main bundle identifier; each query treats null as having no centre
// to ask.
NotificationCenter* notification_center() {
  auto os = platform();
  // Only whether there is an identifier counts, not what it is.
  if (!os->main_bundle_identifier()) return nullptr;
  return os->notification_center_current();
}

std::string_view microphone_status() {
  return microphone_status_text(platform()->capture_device_authorization_status(kAudioMediaType));
}

shell::Task<std::string_view> notification_status(std::string /*identifier*/) {
  // A refusal from the counter throws out of the task before any platform call is made.
  AwaitedAnswer slot(statuses);
  shell::OneShot<std::int64_t> channel;
  // The platform calls; the wait's limit, or none when there is no centre to ask.
  auto ask = [channel]() -> std::optional<std::chrono::nanoseconds> {
    NotificationCenter* center = notification_center();
    if (center == nullptr) return std::nullopt;
    auto os = platform();
    os->notification_center_get_settings(*center,
                                         [sender = channel.sender()](std::int64_t status) { sender->send(status); });
    // The wait limit comes from the platform and is not a fixed duration.
    return os->wait_limit(STATUS_TIMEOUT);
  };
  // Each task is named before it is awaited: g++ 12 mishandles temporaries inside co_await.
  auto asking = shell::spawn_blocking_task(kPlatformCalls, std::move(ask));
  std::optional<std::chrono::nanoseconds> limit = co_await std::move(asking);
  // No centre: answers kUnknown without waiting.
  if (!limit) co_return kUnknown;
  auto answer = channel.receive_for(*limit);
  std::optional<std::int64_t> status = co_await std::move(answer);
  if (!status) co_return kUnknown;
  co_return notification_status_text(*status);
}

shell::Task<bool> request_microphone() {
  AwaitedAnswer slot(microphone_prompts);
  shell::OneShot<bool> channel;
  auto ask = [channel] {
    auto os = platform();
    os->capture_device_request_access(kAudioMediaType,
                                      [sender = channel.sender()](bool granted) { sender->send(granted); });
    return os->wait_limit(PROMPT_TIMEOUT);
  };
  auto asking = shell::spawn_blocking_task(kPlatformCalls, std::move(ask));
  std::chrono::nanoseconds limit = co_await std::move(asking);
  auto answer = channel.receive_for(limit);
  std::optional<bool> granted = co_await std::move(answer);
  // An answer that does not come within the limit counts as not granted.
  co_return granted.value_or(false);
}

shell::Task<shell::Result<bool>> request_notifications(std::string /*identifier*/) {
  AwaitedAnswer slot(notification_prompts);
  shell::OneShot<Answer<bool>> channel;
  auto ask = [channel]() -> std::optional<std::chrono::nanoseconds> {
    NotificationCenter* center = notification_center();
    if (center == nullptr) return std::nullopt;
    auto os = platform();
    os->notification_center_request_authorization(
        *center, kNotificationOptions, [sender = channel.sender()](bool granted, std::optional<NativeError> error) {
          // An error wins over the answer, whatever it says.
          if (error) {
            // An error without a localized description is sent as kRefusedToAsk.
            sender->send(error_localized_description(*error).value_or(std::string(kRefusedToAsk)));
          } else {
            sender->send(granted);
          }
        });
    return os->wait_limit(PROMPT_TIMEOUT);
  };
  auto asking = shell::spawn_blocking_task(kPlatformCalls, std::move(ask));
  std::optional<std::chrono::nanoseconds> limit = co_await std::move(asking);
  // No centre to ask is a refusal here, unlike notification_status, which answers kUnknown.
  if (!limit) co_return shell::fail(std::string(kNotInDevelopmentBuilds));
  auto waiting = channel.receive_for(*limit);
  std::optional<Answer<bool>> answer = co_await std::move(waiting);
  if (!answer) co_return shell::fail(std::string(kNoAnswer));
  if (auto* text = std::get_if<std::string>(&*answer)) co_return shell::fail(std::move(*text));
  co_return std::get<bool>(*answer);
}

// A tag is returned as it is. Without one, the identifier is the decimal count of nanoseconds
// since the epoch: 1.5 s after it gives "varnu-1500000000", and any time at or before it gives
// "varnu-0".
std::string notification_identifier(const std::optional<std::string>& tag, std::chrono::system_clock::time_point now) {
  if (tag) return *tag;
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  unsigned __int128 nanos = 0;
  if (since_epoch.count() > 0) {
    const auto whole = duration_cast<seconds>(since_epoch);
    const auto rest = duration_cast<nanoseconds>(since_epoch - whole);
    // Whole seconds times 1e9 are computed in 128 bits, so the product cannot overflow.
    nanos = static_cast<unsigned __int128>(whole.count()) * 1'000'000'000U + static_cast<unsigned>(rest.count());
  }
  std::string digits;
  // A do-while, so that zero still writes one digit. Each digit is put in front of the ones
  // already written.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(nanos % 10)));
    nanos /= 10;
  } while (nanos != 0);
  return "varnu-" + digits;
}

shell::Task<ShowOutcome> show_notification(std::string title, std::string body, std::optional<std::string> tag) {
  AwaitedAnswer slot(notifications);
  shell::OneShot<Answer<std::monostate>> channel;
  auto ask = [channel, title = std::move(title), body = std::move(body),
              tag = std::move(tag)]() mutable -> std::optional<std::chrono::nanoseconds> {
    NotificationCenter* center = notification_center();
    if (center == nullptr) return std::nullopt;
    auto os = platform();
    // A page's tag may come again, to replace this notification; a made identifier never does.
    // A tag may be megabytes long: it moves into the request rather than being copied.
    const bool tagged = tag.has_value();
    std::string identifier =
        tagged ? std::move(*tag) : notification_identifier(std::nullopt, std::chrono::system_clock::now());
    NotificationRequest request{std::move(identifier), title, body, true, tagged};
    os->notification_center_add_request(
        *center, request, [sender = channel.sender()](std::optional<NativeError> error) {
          if (error) {
            sender->send(error_localized_description(*error).value_or(std::string(kRefusedNotification)));
          } else {
            sender->send(std::monostate{});
          }
        });
    // Posting waits with STATUS_TIMEOUT, not with the longer-named PROMPT_TIMEOUT that the prompts
    // use.
    return os->wait_limit(STATUS_TIMEOUT);
  };
  auto asking = shell::spawn_blocking_task(kPlatformCalls, std::move(ask));
  std::optional<std::chrono::nanoseconds> limit = co_await std::move(asking);
  // permissions::show_notification answers this by showing the notification through the shell
  // component instead.
  if (!limit) co_return NoNotificationCenter{};
  auto waiting = channel.receive_for(*limit);
  std::optional<Answer<std::monostate>> answer = co_await std::move(waiting);
  // The explicit Result<void> selects the ShowOutcome alternative that carries the failure.
  if (!answer) co_return shell::Result<void>(shell::fail(std::string(kNoAnswer)));
  if (auto* text = std::get_if<std::string>(&*answer)) co_return shell::Result<void>(shell::fail(std::move(*text)));
  co_return shell::Result<void>();
}

namespace {

struct Pane {
  std::string_view kind;
  std::string_view url;
};

// These kinds are the same two texts that request_permission accepts.
constexpr Pane kPanes[] = {
    {"notifications", "x-apple.systempreferences:com.apple.Notifications-Settings.extension"},
    {"microphone", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
};

}  // namespace

shell::Result<void> open_settings(std::string_view kind) {
  for (const Pane& pane : kPanes) {
    // The first pane whose kind matches exactly is opened; the opener's result is passed back as
    // it is.
    if (pane.kind == kind) return platform()->run_open_command(pane.url);
  }
  // Any other kind is refused with kUnknownPermission and an excerpt of the kind.
  return shell::fail(std::string(kUnknownPermission) + shell::excerpt(kind));
}

}  // namespace permissions::imp
