#pragma once

#include <optional>
#include <string>

#include "shell/json.hpp"
#include "shell/updater.hpp"

namespace updates {

// What pages are told about an available release.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
};

UpdateInfo update_info_of(const shell::Update& update);

// {"version", "currentVersion", "notes"} in this order; `notes` is null when absent.
shell::OrderedJson update_info_to_json(const UpdateInfo& info);
// An absent UpdateInfo is null.
shell::OrderedJson update_info_to_json(const std::optional<UpdateInfo>& info);

}  // namespace updates
