/*
 * Keeps the engine's windows under both label and id, in two maps guarded by one mutex: ids_ leads
 * from label to id, and windows_ from id to label and handle. Each method reads or changes both
 * under the lock, so they stay in step.
 */
#include "shell/window_registry.hpp"

namespace shell {

Result<WindowRegistry::Entry> WindowRegistry::create(Engine& engine, const WindowOptions& options,
                                                     const std::vector<std::string>& page_scripts) {
  std::shared_ptr<EngineWindow> related;
  {
    std::lock_guard lock(mutex_);
    if (ids_.contains(options.label)) return fail("a window with label `" + options.label + "` already exists");
    if (options.related_to) {
      auto it = ids_.find(*options.related_to);
      if (it == ids_.end()) return fail("no window with label `" + *options.related_to + "` to relate to");
      related = windows_.at(it->second).handle;
    }
  }
  auto handle = engine.create_window(options, page_scripts, related.get());
  if (!handle) return std::unexpected(handle.error());
  // A success that holds a null handle is refused here, before add would call id() on it.
  if (!*handle) return fail("the engine answered no window");
  if (auto kept = add(options.label, *handle); !kept) return std::unexpected(kept.error());
  return Entry{(*handle)->id(), options.label, std::move(*handle)};
}

Result<void> WindowRegistry::add(std::string label, std::shared_ptr<EngineWindow> handle) {
  std::lock_guard lock(mutex_);
  if (ids_.contains(label)) return fail("a window with label `" + label + "` already exists");
  WindowId id = handle->id();
  if (windows_.contains(id)) return fail("a window with id " + std::to_string(id) + " is kept already");
  ids_.emplace(label, id);
  windows_.emplace(id, Kept{std::move(label), std::move(handle)});
  return {};
}

std::optional<WindowRegistry::Entry> WindowRegistry::by_label(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = ids_.find(label);
  if (it == ids_.end()) return std::nullopt;
  const Kept& kept = windows_.at(it->second);
  return Entry{it->second, kept.label, kept.handle};
}

std::optional<WindowRegistry::Entry> WindowRegistry::by_id(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return Entry{id, it->second.label, it->second.handle};
}

std::optional<WindowRegistry::Entry> WindowRegistry::remove(WindowId id) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  // The label is moved into the entry first; erasing from ids_ then uses the entry's copy, since
  // windows_ no longer holds it.
  Entry entry{id, std::move(it->second.label), std::move(it->second.handle)};
  windows_.erase(it);
  ids_.erase(entry.label);
  return entry;
}

std::size_t WindowRegistry::size() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

}  // namespace shell
