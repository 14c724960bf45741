/*
 * Validates tray menu entries: each item needs an id, a text and an accelerator that names a key,
 * and create_menu refuses an item id used twice.
 */
#include "shell/tray.hpp"

#include <set>

namespace shell {

Result<TrayMenuEntry> create_menu_item(const AppHandle&, std::string id, std::string text, std::string accelerator) {
  if (id.empty()) return fail("a menu item needs an id");
  if (text.empty()) return fail("menu item `" + id + "` needs a text");
  // An accelerator such as "Ctrl+" or "+Q" leaves the key out; an empty one means the item has
  // none.
  if (!accelerator.empty() && (accelerator.back() == '+' || accelerator.front() == '+')) {
    return fail("menu item `" + id + "`: accelerator \"" + accelerator + "\" names no key");
  }
  return TrayMenuEntry{TrayMenuEntry::Kind::Item, std::move(id), std::move(text), std::move(accelerator)};
}

TrayMenuEntry menu_separator() { return TrayMenuEntry{TrayMenuEntry::Kind::Separator, {}, {}, {}}; }

Result<std::vector<TrayMenuEntry>> create_menu(const AppHandle&, std::vector<TrayMenuEntry> entries) {
  std::set<std::string> ids;
  for (const TrayMenuEntry& entry : entries) {
    // Separators all carry an empty id, so they are skipped, or a second separator would count as
    // a duplicate.
    if (entry.kind != TrayMenuEntry::Kind::Item) continue;
    if (!ids.insert(entry.id).second) return fail("two menu items share the id `" + entry.id + "`");
  }
  return entries;
}

}  // namespace shell
