#include "view_settings.hpp"

#include <unistd.h>

#include <array>
#include <memory>
#include <span>
#include <string_view>

namespace shell::gtk {
namespace {

// What a hidden page loses to the engine's power saving: DOM timers slowed to one run a
// second, and the whole web process let idle when every page it holds is hidden. A window
// that keeps working while hidden (a call client's main window) turns both off; the page's
// visibilityState still says "hidden".
constexpr std::array<std::string_view, 2> kBackgroundThrottlingFeatures = {
    "HiddenPageDOMTimerThrottling",
    "PageVisibilityBasedProcessSuppression",
};

void set_features(WebKitSettings* settings, std::span<const std::string_view> identifiers, bool enabled) {
  GPtr<WebKitFeatureList> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    std::string_view identifier = webkit_feature_get_identifier(feature);
    for (auto wanted : identifiers) {
      if (identifier == wanted) webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
}

// A DRM render node this process may open: a GPU that GL can draw with. Without one, GL is
// Mesa's software rasteriser.
bool machine_has_gpu() {
  static const bool has_gpu = [] {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (dir == nullptr) return false;
    bool found = false;
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_prefix(name, "renderD")) continue;
      GCharPtr path(g_build_filename("/dev/dri", name, nullptr));
      if (access(path.get(), R_OK | W_OK) == 0) found = true;
    }
    g_dir_close(dir);
    return found;
  }();
  return has_gpu;
}

}  // namespace

void choose_renderer_for_machine() {
  if (!machine_has_gpu()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

GObjectPtr<WebKitSettings> make_view_settings(const WindowOptions& options) {
  auto settings = adopt(webkit_settings_new());
  // Compositing through a software GL rasteriser costs more time and memory than painting
  // without it (measured without a GPU: the web process at about half the memory, the page
  // on screen about a fifth sooner).
  if (!machine_has_gpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!options.background_throttling) {
    set_features(settings.get(), kBackgroundThrottlingFeatures, false);
  }
  return settings;
}

}  // namespace shell::gtk
