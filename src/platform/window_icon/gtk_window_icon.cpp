/*
 * Decodes each PNG into a pixbuf through a loader that accepts only PNG, then hands the whole list
 * to GTK as the default icon list. If any image fails to decode, the pixbufs decoded so far are
 * released and nothing is set.
 */
#include <gtk/gtk.h>

#include "platform/window_icon/window_icon.hpp"

namespace tessaryn::platform {
namespace {

std::expected<GdkPixbuf*, std::string> decode_png(std::span<const unsigned char> png) {
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return std::unexpected(std::string("no PNG loader"));
  g_autoptr(GError) error = nullptr;
  // The close must succeed too: it finishes the load and reports an image cut short that the write
  // alone accepted.
  if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) ||
      !gdk_pixbuf_loader_close(loader, &error)) {
    return std::unexpected(std::string(error != nullptr ? error->message : "unreadable icon"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) return std::unexpected(std::string("empty icon"));
  // The loader owns its pixbuf and is freed on return by g_autoptr, so the caller gets a reference
  // of its own.
  return static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

}  // namespace

std::expected<void, std::string> set_default_window_icon(
    std::span<const std::span<const unsigned char>> pngs) {
  if (pngs.empty()) return std::unexpected(std::string("no icon images"));
  GList* list = nullptr;
  for (const auto& png : pngs) {
    auto pixbuf = decode_png(png);
    if (!pixbuf) {
      g_list_free_full(list, g_object_unref);
      return std::unexpected(pixbuf.error());
    }
    list = g_list_append(list, *pixbuf);
  }
  gtk_window_set_default_icon_list(list);
  // GTK keeps its own references to the icons, so the list and the references taken by decode_png
  // are dropped here.
  g_list_free_full(list, g_object_unref);
  return {};
}

}  // namespace tessaryn::platform
