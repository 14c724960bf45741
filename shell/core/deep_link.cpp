#include "shell/deep_link.hpp"

#include "shell/detail/app_core.hpp"

namespace shell {

std::vector<url::Url> parse_links(const std::vector<std::string>& texts) {
  std::vector<url::Url> links;
  for (const std::string& text : texts) {
    // A file path or another argument that is no URL is not a link; the others still are.
    if (auto link = url::Url::parse(text)) links.push_back(std::move(*link));
  }
  return links;
}

void register_deep_link_handler(const AppHandle& app, DeepLinkHandler handler) {
  app.core().add_open_urls_handler([handler = std::move(handler)](const std::vector<std::string>& texts) {
    std::vector<url::Url> links = parse_links(texts);
    if (!links.empty()) handler(links);
  });
}

Result<std::optional<std::vector<url::Url>>> get_launch_urls(const AppHandle& app) {
  std::vector<url::Url> links = parse_links(app.core().launch_urls());
  if (links.empty()) return std::optional<std::vector<url::Url>>();
  return std::optional<std::vector<url::Url>>(std::move(links));
}

}  // namespace shell
