#pragma once
// The read-only record the program builds once at start from data its build produced.

#include <string>
#include <vector>

namespace tessaryn::context {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode;
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  UpdaterSettings updater;
};

struct ApplicationContext {
  ApplicationConfig config;
};

// Runs once, on the context-creation thread.
ApplicationContext build_generated_context();

}  // namespace tessaryn::context
