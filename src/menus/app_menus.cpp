/*
 * Builds the application's two own menus, puts them behind the standard bar and carries out the
 * choices made in them. `install` runs first and registers the status and toggle items as managed
 * state, which the capture status refresh later looks up. Menu choices then arrive in
 * `on_menu_event` as plain id strings, so the ids given at creation and those compared there must
 * stay equal. Reload and logout both end in a navigation of the main window to an address under
 * the web application's base.
 */
#include "menus/app_menus.hpp"

#include <cstdint>
#include <memory>

#include "capture/status.hpp"
#include "capture/toggle.hpp"
#include "menus/notetaker_status.hpp"
#include "quillora_config/context.hpp"
#include "scratchpad/scratchpad.hpp"
#include "webview_shell/menu.hpp"
#include "webview_shell/url.hpp"
#include "webview_shell/window.hpp"

namespace app_lib::menus {
namespace {

using webview_shell::Menu;
using webview_shell::MenuItem;
using webview_shell::PredefinedMenuItem;
using webview_shell::Submenu;

// An address of the web application from a path below its root ("login", "?_reload=1").
std::string web_address(std::string_view below_root) {
  // Plain joining with no separator added, so the base address has to end with a slash and
  // `below_root` must not start with one.
  return std::string(quillora::config::web_base_url()) + std::string(below_root);
}

// Loads `address` into `main`; an address that does not parse or a failed navigation is dropped.
void navigate(const webview_shell::Window& main, const std::string& address) {
  auto url = webview_shell::parse_url(address);
  if (url) (void)main.navigate(url->href());
}

}  // namespace

std::string reload_address(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // The clock counts signed 64-bit nanoseconds, so the milliseconds fit 64 bits unsigned.
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  // The sign is tested before the cast, since a negative count would turn into a huge unsigned
  // number. For example, 1.5 s after the epoch is 1,500,000,000 ns, which gives 1500 and the
  // ending "?_reload=1500".
  const std::uint64_t millis = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) / 1'000'000 : 0;
  return web_address("?_reload=" + std::to_string(millis));  // before 1970: 0
}

// Each step returns at its first error, and the bar is replaced only after everything has been
// built, so a failure before `set_menu` leaves the current bar in place.
std::expected<void, std::string> install(const webview_shell::App& app) {
  auto reload = MenuItem::create("force-reload", "Force Reload", true, "CmdOrCtrl+R");
  if (!reload) return std::unexpected(reload.error());
  auto logout = MenuItem::create("logout", "Log Out (Reset App)", true, "CmdOrCtrl+Shift+L");
  if (!logout) return std::unexpected(logout.error());
  auto troubleshoot = Submenu::create("Troubleshoot", true, {*reload, *logout});
  if (!troubleshoot) return std::unexpected(troubleshoot.error());

  // The prefix becomes part of the item ids; `on_menu_event` expects "notetaker-toggle-capture"
  // and "notetaker-open-scratchpad", so both places must change together.
  auto items = capture::create_capture_menu_items("notetaker");
  if (!items) return std::unexpected(items.error());
  auto first_separator = PredefinedMenuItem::separator();
  if (!first_separator) return std::unexpected(first_separator.error());
  auto second_separator = PredefinedMenuItem::separator();
  if (!second_separator) return std::unexpected(second_separator.error());
  auto quit = PredefinedMenuItem::quit("Quillora beenden");
  if (!quit) return std::unexpected(quit.error());
  auto notetaker = Submenu::create(
      "Notetaker", true,
      {items->status, *first_separator, items->toggle, items->open_scratchpad, *second_separator, *quit});
  if (!notetaker) return std::unexpected(notetaker.error());

  auto bar = Menu::standard();
  if (!bar) return std::unexpected(bar.error());
  // Append order is display order: "Notetaker" comes before "Troubleshoot", both after the
  // standard entries.
  if (auto ok = bar->append(*notetaker); !ok) return std::unexpected(ok.error());
  if (auto ok = bar->append(*troubleshoot); !ok) return std::unexpected(ok.error());
  if (auto replaced = app.set_menu(*bar); !replaced) return std::unexpected(replaced.error());

  // Registered last, so the handles exist only for a bar that was really installed; until then
  // `update_notetaker_menu` finds none and does nothing.
  app.manage(std::make_shared<NotetakerMenuHandles>(NotetakerMenuHandles{items->status, items->toggle}));
  return {};
}

void on_menu_event(webview_shell::App& app, const webview_shell::MenuEvent& event) {
  if (event.id == "logout") {
    auto main = app.get_window("main");
    // Without a main window the logout stops here, before any browsing data is cleared.
    if (!main) return;
    (void)main->clear_all_browsing_data();
    navigate(*main, web_address("login"));  // the shell holds it back until the clearing is done
  } else if (event.id == "force-reload") {
    auto main = app.get_window("main");
    if (!main) return;
    // The current time makes the query differ from one reload to the next, so the page is
    // requested under a new address rather than the one already loaded.
    navigate(*main, reload_address(std::chrono::system_clock::now()));
  } else if (event.id == "notetaker-toggle-capture") {
    capture::handle_toggle(app);
  } else if (event.id == "notetaker-open-scratchpad") {
    (void)scratchpad::open(app);
  }
}

}  // namespace app_lib::menus
