// Small shell facilities: the state registry, threads, semantic versions.
#include <pthread.h>

#include <charconv>
#include <cstring>
#include <string>

#include "shell/context.hpp"
#include "shell/error.hpp"
#include "shell/state.hpp"
#include "shell/thread.hpp"

namespace shell {

// Keeps one state value per type. emplace leaves an existing entry untouched and reports no
// insertion, so a second insert for the same type goes to fatal, naming the type by type_name,
// instead of replacing the first value.
void StateRegistry::insert(std::type_index type, std::shared_ptr<void> value, std::string_view type_name) {
  auto [it, inserted] = states_.emplace(type, std::move(value));
  if (!inserted) {
    fatal(std::string("state for type '") + std::string(type_name) + "' is already being managed");
  }
}

namespace detail {

namespace {
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // Linux limits thread names to 15 bytes.
  if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
  start->body();
  return nullptr;
}
}  // namespace

Result<unsigned long> spawn_thread(const std::string& name, std::size_t stack_size, std::function<void()> body,
                                   bool detached) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A stack_size of zero keeps the default stack. Each later step runs only while error is still
  // zero, so the code from the first failing pthread call is the one reported.
  int error = stack_size == 0 ? 0 : pthread_attr_setstacksize(&attributes, stack_size);
  if (error == 0 && detached) error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(std::strerror(error));
  // Released only after pthread_create succeeded, because thread_main now adopts and deletes it.
  // On any earlier failure, the unique_ptr still owns it and frees it on return.
  start.release();  // owned by the thread now
  return static_cast<unsigned long>(thread);
}

void join_thread(unsigned long thread) { pthread_join(static_cast<pthread_t>(thread), nullptr); }

}  // namespace detail

Result<void> start_detached_thread(const std::string& name, std::size_t stack_size, std::function<void()> body) {
  auto thread = detail::spawn_thread(name, stack_size, std::move(body), true);
  if (!thread) return std::unexpected(thread.error());
  return {};
}

namespace {
// Accepts only canonical unsigned decimals. Empty text and leading zeros fail ("0" passes, "01"
// fails), from_chars rejects a sign, overflow sets an error code, and trailing characters leave
// end short. So "42" yields 42, while "4x" and "18446744073709551616" return false.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Each dot-separated part must be non-empty and made of ASCII letters, digits or hyphens. With
// numeric_no_leading_zero, an all-digit part longer than one character may not start with 0. For
// example, "rc.1" passes, "rc..1" and "rc." fail on an empty part, and "rc.01" fails only with the
// flag set.
bool valid_identifiers(std::string_view text, bool numeric_no_leading_zero) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!alnum) return false;
      all_digits = all_digits && c >= '0' && c <= '9';
    }
    if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// An empty string ranks above any non-empty one, so a release beats its pre-releases. Identifiers
// compare pairwise: both numeric by value, numeric below alphanumeric, otherwise by byte order; a
// list that runs out first ranks lower. So "alpha" < "alpha.1" < "alpha.beta" < "beta.2" <
// "beta.11" < "".
int compare_pre(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  while (true) {
    std::size_t da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    std::uint64_t na = 0, nb = 0;
    bool numeric_a = parse_number(pa, na), numeric_b = parse_number(pb, nb);
    int order = 0;
    if (numeric_a && numeric_b)
      order = na < nb ? -1 : (na > nb ? 1 : 0);
    else if (numeric_a != numeric_b)
      order = numeric_a ? -1 : 1;
    else
      order = pa < pb ? -1 : (pa > pb ? 1 : 0);
    if (order != 0) return order;
    if (da == std::string_view::npos || db == std::string_view::npos) {
      return da == db ? 0 : (da == std::string_view::npos ? -1 : 1);
    }
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}
}  // namespace

// Build metadata is cut off after the first '+' first, then the pre-release after the first '-' of
// what remains, then three numbers. "1.2.3-rc.1+b-7" gives build "b-7", pre "rc.1", and 1, 2, 3;
// the hyphen inside the build stays there because the build was removed first.
Result<SemVer> SemVer::parse(std::string_view text) {
  SemVer version;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return fail("invalid semantic version: " + std::string(text));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return fail("invalid semantic version: " + std::string(text));
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fail("invalid semantic version: " + std::string(text));
    if (!parse_number(rest.substr(0, dot), *parts[i])) return fail("invalid semantic version: " + std::string(text));
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) text += "-" + pre;
  if (!build.empty()) text += "+" + build;
  return text;
}

// Build metadata takes no part in ordering, so "1.0.0+a" and "1.0.0+b" compare equal and
// operator== reports them equal.
std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  return compare_pre(pre, other.pre) <=> 0;
}

bool SemVer::operator==(const SemVer& other) const { return (*this <=> other) == 0; }

}  // namespace shell
