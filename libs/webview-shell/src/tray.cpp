// Tray icon: an AppIndicator whose menu is built from shared menu entries.
#include "webview_shell/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "core.hpp"
#include "main_queue.hpp"
#include "menu_node.hpp"

namespace webview_shell {

namespace detail {
struct TrayData {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};
}  // namespace detail

namespace {

// AppIndicator takes icons by file. The pixels go to a PNG in the user's runtime folder (private,
// in memory), or in the cache folder when that fails.
std::expected<std::filesystem::path, std::string> write_icon_in(const std::filesystem::path& dir, const std::string& id,
                                                                const Image& icon) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  auto file = dir / (id + ".png");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "cannot write " + file.string();
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return file;
}

// No file for the picture is no reason to go without a tray: the indicator then shows a stock icon.
std::optional<std::filesystem::path> write_icon(const App& app, const std::string& id, const Image& icon) {
  if (icon.width == 0 || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4)
    return std::nullopt;
  for (const char* base : {g_get_user_runtime_dir(), g_get_user_cache_dir()}) {
    if (auto file = write_icon_in(std::filesystem::path(base) / app.identifier() / "tray", id, icon)) return *file;
  }
  return std::nullopt;
}

}  // namespace

std::expected<TrayIcon, std::string> TrayIcon::create(const App& app, TrayOptions options) {
  if (options.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
  return detail::call_on_main([&]() -> std::expected<TrayIcon, std::string> {
    auto data = std::make_shared<detail::TrayData>();
    data->id = options.id;
    std::string icon_name = "application-x-executable";
    std::string theme_path;
    if (options.icon) {
      if (auto file = write_icon(app, options.id, *options.icon)) {
        icon_name = file->stem().string();
        theme_path = file->parent_path().string();
      }
    }
    data->indicator =
        app_indicator_new(options.id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!data->indicator) return std::unexpected("cannot create the tray indicator " + options.id);
    if (!theme_path.empty()) app_indicator_set_icon_theme_path(data->indicator, theme_path.c_str());
    if (options.tooltip) app_indicator_set_title(data->indicator, options.tooltip->c_str());
    const auto& core = detail::Internals::core(app);
    data->menu = gtk_menu_new();
    if (options.menu)
      detail::fill_menu_shell(GTK_MENU_SHELL(data->menu), detail::Internals::node(*options.menu), nullptr, nullptr,
                              core);
    gtk_widget_show_all(data->menu);
    app_indicator_set_menu(data->indicator, GTK_MENU(data->menu));
    app_indicator_set_status(data->indicator, APP_INDICATOR_STATUS_ACTIVE);
    if (options.on_menu_event) core->menu_handlers.push_back(std::move(options.on_menu_event));
    {
      // The application keeps its tray icons for its whole life.
      std::lock_guard lock(core->state_lock);
      core->trays.push_back(data);
    }
    return detail::Internals::tray_icon(data);
  });
}

const std::string& TrayIcon::id() const { return data_->id; }

}  // namespace webview_shell
