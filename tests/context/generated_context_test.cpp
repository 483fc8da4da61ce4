/*
 * Checks the context built from the generated build data: the configured identity and updater
 * settings, the content security policy, the package record and the window icon images. Each test
 * calls build_generated_context for its own copy, so no test depends on another's state.
 */
#include <gtest/gtest.h>

#include "context/application_context.hpp"

namespace tessaryn::context {
namespace {

TEST(GeneratedContext, carries_the_configured_identity_and_update_settings) {
  const ApplicationContext context = build_generated_context();
  EXPECT_EQ(context.config.product_name, "Tessaryn");
  EXPECT_EQ(context.config.version, "0.2.0");
  EXPECT_EQ(context.config.identifier, "com.tessaryn.desktop");
  ASSERT_EQ(context.config.updater.endpoints.size(), 1u);
  // Only the scheme and the path suffix of the single endpoint are pinned, not the host in
  // between.
  EXPECT_TRUE(context.config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(context.config.updater.endpoints[0].ends_with("/releases/desktop/latest.json"));
  EXPECT_EQ(context.config.updater.pubkey.size(), 152u);
  EXPECT_EQ(context.config.updater.install_mode, "passive");
}

TEST(GeneratedContext, configured_policy_admits_the_host_only_as_self) {
  const ApplicationContext context = build_generated_context();
  std::string page_sources;
  // The configured script-src already lists the page shell's digests, so the expected policy is
  // rebuilt from page_digests, each digest preceded by one space, rather than written out in full.
  for (std::string_view digest : page_digests(context.embedded_files, "/index.html")) {
    page_sources += " " + std::string(digest);
  }
  EXPECT_EQ(context.config.content_security_policy,
            "default-src 'self'; script-src 'self'" + page_sources +
                "; worker-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
                "font-src 'self' data:; img-src 'self' data: blob: https:; "
                "media-src 'self' blob: https:; connect-src 'self' https: wss:; "
                "object-src 'none'; base-uri 'self'");
}

TEST(GeneratedContext, carries_the_package_record) {
  const PackageRecord& package = build_generated_context().package;
  EXPECT_EQ(package.name, "Tessaryn");
  EXPECT_EQ(package.version, "0.2.0");
  EXPECT_EQ(package.authors, "Tessaryn");
  EXPECT_EQ(package.package_name, "tessaryn-desktop");
  EXPECT_TRUE(
      package.description.starts_with("Tessaryn digital signage \u2014 desktop kiosk "
                                      "wrapper ("));
}

TEST(GeneratedContext, carries_the_window_icon_as_png_images) {
  const ApplicationContext context = build_generated_context();
  // Seven images, each longer than the eight-byte PNG signature and starting with exactly those
  // bytes.
  ASSERT_EQ(context.default_window_icon.size(), 7u);
  for (const auto& png : context.default_window_icon) {
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png.data()), 8), "\x89PNG\r\n\x1a\n");
  }
}

}  // namespace
}  // namespace tessaryn::context
