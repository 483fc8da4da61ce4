/*
 * Copies the build's constant data into an ApplicationContext: string views become strings, spans
 * of endpoints and icons become vectors, and grant lists are grouped into maps keyed by command.
 * Only the span views of the embedded file table are copied, so the file bytes stay in the build's
 * constant data.
 */
#include "context/build_data.hpp"

namespace tessaryn::context {
namespace {

void add_grants(std::map<std::string, std::vector<CommandGrant>, std::less<>>& grants,
                std::span<const GrantData> data) {
  for (const GrantData& grant : data) {
    // Several grants for one command pile up under one key in the order given; operator[] creates
    // the entry on first use.
    grants[std::string(grant.command)].push_back(
        CommandGrant{{grant.window_patterns.begin(), grant.window_patterns.end()}});
  }
}

}  // namespace

ApplicationContext assemble_context(const BuildData& data) {
  ApplicationContext context;
  context.config.product_name = data.product_name;
  context.config.version = data.version;
  context.config.identifier = data.identifier;
  context.config.content_security_policy = data.content_security_policy;
  context.config.updater.endpoints.assign(data.updater_endpoints.begin(),
                                          data.updater_endpoints.end());
  context.config.updater.pubkey = data.updater_pubkey;
  context.config.updater.install_mode = data.updater_install_mode;

  context.embedded_files = data.files;
  context.default_window_icon.assign(data.window_icons.begin(), data.window_icons.end());

  // The package record reuses the product name and version rather than taking fields of its own.
  context.package = PackageRecord{
      .name = std::string(data.product_name),
      .version = std::string(data.version),
      .authors = std::string(data.package_authors),
      .description = std::string(data.package_description),
      .package_name = std::string(data.package_name),
  };

  // Denied grants keep their patterns, but check_command_access only tests whether the command is
  // in the denied map.
  add_grants(context.access_control.allowed, data.allowed);
  add_grants(context.access_control.denied, data.denied);
  return context;
}

ApplicationContext build_generated_context() { return assemble_context(generated::build_data()); }

}  // namespace tessaryn::context
