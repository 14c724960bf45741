/*
 * Copies an updater handle's versions and notes into UpdateInfo and writes it as ordered JSON for
 * page events and command answers.
 */
#include "updates/update_info.hpp"

namespace updates {

UpdateInfo update_info_of(const shell::Update& update) {
  return UpdateInfo{update.version, update.current_version, update.notes};
}

shell::OrderedJson update_info_to_json(const UpdateInfo& info) {
  shell::OrderedJson json = shell::OrderedJson::object();
  json["version"] = info.version;
  json["currentVersion"] = info.current_version;
  // Absent notes are written as an explicit null key, never left out.
  json["notes"] = info.notes ? shell::OrderedJson(*info.notes) : shell::OrderedJson(nullptr);
  return json;
}

shell::OrderedJson update_info_to_json(const std::optional<UpdateInfo>& info) {
  return info ? update_info_to_json(*info) : shell::OrderedJson(nullptr);
}

}  // namespace updates
