#pragma once
// The read-only record the program builds once at start from data its build produced.

#include <span>
#include <string>
#include <vector>

#include "context/access_control.hpp"
#include "context/embedded_files.hpp"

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
  // Ten directives joined by "; "; completed with nonces and digests whenever a page is served.
  std::string content_security_policy;
  UpdaterSettings updater;
};

struct PackageRecord {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct ApplicationContext {
  ApplicationConfig config;
  EmbeddedFileTable embedded_files;
  // The program's icon as PNG images of several sizes, smallest first.
  std::vector<std::span<const unsigned char>> default_window_icon;
  PackageRecord package;
  AccessControlData access_control;
};

// Runs once, on the context-creation thread.
ApplicationContext build_generated_context();

}  // namespace tessaryn::context
