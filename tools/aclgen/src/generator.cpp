#include "generator.hpp"

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

namespace aclgen {
namespace {

using nlohmann::json;
using Check = std::function<bool(std::string_view)>;

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_command_name(std::string_view s) {
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s) {
    if (!is_lower_or_digit(c) && c != '_') return false;
  }
  return true;
}

bool has_no_space(std::string_view s) { return !s.empty() && s.find(' ') == std::string_view::npos; }

bool is_permission_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = is_lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A C++ string literal holding exactly the bytes of `text`.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '?') {
      // Octal escapes of three digits end unambiguously; '?' so no trigraph can form.
      out += '\\';
      out += static_cast<char>('0' + (c >> 6));
      out += static_cast<char>('0' + ((c >> 3) & 7));
      out += static_cast<char>('0' + (c & 7));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class Reader {
 public:
  explicit Reader(const Source& source) : source_(source) {}

  bool parse() {
    document_ = json::parse(source_.text, nullptr, /*allow_exceptions=*/false);
    if (document_.is_discarded()) return fail("not valid JSON");
    if (!document_.is_object()) return fail("must hold a JSON object");
    return true;
  }

  bool string(std::string_view key, std::string& out) {
    const json* value = find(key);
    if (!value || !value->is_string()) return fail(quoted(key) + " must be a string");
    out = literal(value->get<std::string>());
    return true;
  }

  bool boolean(std::string_view key, bool& out) {
    const json* value = find(key);
    if (!value || !value->is_boolean()) return fail(quoted(key) + " must be true or false");
    out = value->get<bool>();
    return true;
  }

  // The array at `key` as literals, each entry accepted by `valid`.
  bool strings(std::string_view key, const Check& valid, std::vector<std::string>& out) {
    const json* value = find(key);
    if (!value || !value->is_array()) return fail(quoted(key) + " must be an array of strings");
    for (const json& item : *value) {
      if (!item.is_string()) return fail(quoted(key) + " must be an array of strings");
      const auto& text = item.get_ref<const std::string&>();
      if (!valid(text)) return fail(quoted(key) + " entry " + quoted(text) + " is not valid here");
      out.push_back(literal(text));
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  const json* find(std::string_view key) const {
    auto it = document_.find(key);
    return it == document_.end() ? nullptr : &*it;
  }

  static std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

  bool fail(const std::string& what) {
    error_ = source_.name + ": " + what;
    return false;
  }

  const Source& source_;
  json document_;
  std::string error_;
};

std::string table(std::string_view name, const std::vector<std::string>& items) {
  std::string list;
  for (const auto& item : items) list += item + ", ";
  return "constexpr std::array<std::string_view, " + std::to_string(items.size()) + "> " + std::string(name) + "{" +
         list + "};\n";
}

}  // namespace

std::expected<std::string, std::string> generate(const Source& commands, const Source& capability) {
  Reader command_reader(commands);
  std::vector<std::string> names;
  if (!command_reader.parse() || !command_reader.strings("commands", is_command_name, names)) {
    return std::unexpected(command_reader.error());
  }

  Reader reader(capability);
  std::string identifier, description;
  std::vector<std::string> windows, webviews, remote, permissions;
  bool local = false;
  const bool ok =
      reader.parse() && reader.string("identifier", identifier) && reader.string("description", description) &&
      reader.strings("windows", has_no_space, windows) && reader.strings("webviews", has_no_space, webviews) &&
      reader.strings("remote", has_no_space, remote) &&
      reader.strings("permissions", is_permission_identifier, permissions) && reader.boolean("local", local);
  if (!ok) return std::unexpected(reader.error());

  std::string out = "// Written by the build from " + commands.name + " and " + capability.name + ". Do not edit.\n";
  out +=
      "#include <array>\n"
      "\n"
      "#include \"app_acl_data.hpp\"\n"
      "\n"
      "namespace app_acl::data {\n"
      "namespace {\n"
      "\n";
  out += table("kAppCommands", names);
  out += table("kWindows", windows);
  out += table("kWebviews", webviews);
  out += table("kRemoteUrls", remote);
  out += table("kPermissions", permissions);
  out +=
      "\n"
      "}  // namespace\n"
      "\n"
      "constinit const std::span<const std::string_view> app_commands{kAppCommands};\n"
      "\n"
      "constinit const CapabilityData build_time_capability{\n";
  out += "    " + identifier + ",\n";
  out += "    " + description + ",\n";
  out += "    kWindows,\n    kWebviews,\n";
  out += std::string("    ") + (local ? "true" : "false") + ",\n";
  out +=
      "    kRemoteUrls,\n"
      "    kPermissions,\n"
      "};\n"
      "\n"
      "}  // namespace app_acl::data\n";
  return out;
}

}  // namespace aclgen
