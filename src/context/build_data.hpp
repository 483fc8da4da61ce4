#pragma once
// The constant data that the build generates from the host's configuration file, its
// capability file and the built player files, before it becomes an ApplicationContext.

#include <span>
#include <string_view>

#include "context/application_context.hpp"

namespace tessaryn::context {

struct GrantData {
  std::string_view command;
  std::span<const std::string_view> window_patterns;
};

struct BuildData {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view content_security_policy;
  std::span<const std::string_view> updater_endpoints;
  std::string_view updater_pubkey;
  std::string_view updater_install_mode;
  std::string_view package_authors;
  std::string_view package_description;
  std::string_view package_name;
  std::span<const GrantData> allowed;
  std::span<const GrantData> denied;
  EmbeddedFileTable files;
  std::span<const std::span<const unsigned char>> window_icons;
};

ApplicationContext assemble_context(const BuildData& data);

namespace generated {
// Emitted by the build's generator over the player build.
const BuildData& build_data();
}  // namespace generated

}  // namespace tessaryn::context
