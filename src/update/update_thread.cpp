#include "update/update_thread.hpp"

namespace tessaryn::update {

std::expected<void, std::string> start_update_thread_unless_disabled(
    const context::ApplicationContext&) {
  return {};
}

}  // namespace tessaryn::update
