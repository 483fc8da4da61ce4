/*
 * Checks set_default_window_icon against the program's own icon images and against input that
 * cannot be decoded. Needs no display, since the images are only decoded and kept for later
 * windows.
 */
#include "platform/window_icon/window_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "context/application_context.hpp"

namespace tessaryn::context {
namespace {

// Needs no display: the images are decoded and kept for windows made later.
TEST(WindowIcon, the_programs_icon_images_decode) {
  const ApplicationContext context = build_generated_context();
  EXPECT_TRUE(platform::set_default_window_icon(context.default_window_icon));
}

TEST(WindowIcon, a_broken_image_leaves_no_icon_and_says_why) {
  // Twelve bytes: the PNG signature followed by zeros, so the header passes a signature check but
  // no image can be decoded.
  const std::array<unsigned char, 12> broken = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  const std::vector<std::span<const unsigned char>> images = {broken};
  const auto result = platform::set_default_window_icon(images);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
  // An empty list of images also fails.
  EXPECT_FALSE(platform::set_default_window_icon({}));
}

}  // namespace
}  // namespace tessaryn::context
