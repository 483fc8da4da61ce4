#include "context/application_context.hpp"

namespace tessaryn::context {

ApplicationContext build_generated_context() {
  ApplicationContext context;
  context.config.product_name = "Tessaryn";
  context.config.version = "0.2.0";
  context.config.identifier = "com.tessaryn.desktop";
  return context;
}

}  // namespace tessaryn::context
