#include "view_settings.hpp"

#include <array>
#include <memory>
#include <span>
#include <string_view>

namespace shell::gtk {
namespace {

struct FeatureListUnref {
  void operator()(WebKitFeatureList* list) const noexcept {
    if (list != nullptr) webkit_feature_list_unref(list);
  }
};

// What a hidden page loses to the engine's power saving: DOM timers slowed to one run a
// second, and the whole web process let idle when every page it holds is hidden. A window
// that keeps working while hidden (a call client's main window) turns both off; the page's
// visibilityState still says "hidden".
constexpr std::array<std::string_view, 2> kBackgroundThrottlingFeatures = {
    "HiddenPageDOMTimerThrottling",
    "PageVisibilityBasedProcessSuppression",
};

void set_features(WebKitSettings* settings, std::span<const std::string_view> identifiers,
                  bool enabled) {
  std::unique_ptr<WebKitFeatureList, FeatureListUnref> features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), i);
    std::string_view identifier = webkit_feature_get_identifier(feature);
    for (auto wanted : identifiers) {
      if (identifier == wanted) webkit_settings_set_feature_enabled(settings, feature, enabled);
    }
  }
}

}  // namespace

GObjectPtr<WebKitSettings> make_view_settings(const WindowOptions& options) {
  auto settings = adopt(webkit_settings_new());
  if (!options.background_throttling) {
    set_features(settings.get(), kBackgroundThrottlingFeatures, false);
  }
  return settings;
}

}  // namespace shell::gtk
