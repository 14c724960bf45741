#include "permissions/imp/window_behavior.hpp"

namespace permissions::imp {

CollectionBehavior native_window_collection_behavior(const shell::Window& /*window*/,
                                                     const shell::NativeWindow& /*native*/) {
  // An X11 or Wayland window has no further collection flags to keep, and the window
  // manager's state is not read back: a set always starts from none.
  return 0;
}

shell::Result<void> set_native_window_collection_behavior(const shell::Window& window,
                                                          const shell::NativeWindow& /*native*/,
                                                          CollectionBehavior behavior) {
  const bool all_workspaces = (behavior & (kCanJoinAllSpaces | kFullScreenAuxiliary)) != 0;
  auto workspaces = shell::set_visible_on_all_workspaces(window, all_workspaces);
  auto over = shell::set_over_full_screen(window, (behavior & kFullScreenAuxiliary) != 0);
  return workspaces ? over : workspaces;
}

}  // namespace permissions::imp
