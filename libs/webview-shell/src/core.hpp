#pragma once
// Internal state of one application. Fields marked "main thread" are touched only there.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "internals.hpp"
#include "webview_shell/app.hpp"
#include "webview_shell/context.hpp"
#include "webview_shell/menu.hpp"

namespace webview_shell::detail {

struct TrayData;

struct Listener {
  std::uint64_t id = 0;
  std::string event;
  std::uint64_t handler = 0;  // the page's callback id
};

struct WindowRecord {
  explicit WindowRecord(WindowOptions c) : config(std::move(c)) {}
  WindowOptions config;
  GtkWidget* window = nullptr;              // main thread
  WebKitWebView* view = nullptr;            // main thread
  GtkWidget* box = nullptr;                 // main thread
  GtkWidget* menu_bar = nullptr;            // main thread: the menu bar's holder
  GtkAccelGroup* accels = nullptr;          // main thread
  std::vector<Listener> listeners;          // main thread
  int clearing = 0;                         // main thread: browsing-data clears still running
  std::optional<std::string> deferred_url;  // main thread: navigation waiting for them
  // Main thread: where a hidden window stood (frame corner) and its size, restored by show;
  // the window manager forgets both once the window is withdrawn.
  std::optional<GdkRectangle> hidden_geometry;
  std::atomic<bool> destroyed{false};
};

struct AppCore {
  // Fixed once built.
  std::optional<AppContext> context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup_hook;
  std::vector<MenuEventHandler> menu_handlers;
  std::vector<WindowEventHandler> window_handlers;
  std::vector<std::pair<std::string, std::string>> trusted_certificates;  // host, PEM file
  RunEventHandler run_handler;

  std::mutex state_lock;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  std::vector<std::shared_ptr<TrayData>> trays;  // under state_lock

  std::mutex windows_lock;
  std::map<std::string, std::shared_ptr<WindowRecord>> windows;

  std::mutex menu_lock;
  std::optional<Menu> menu_bar;

  // Main thread.
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  bool ready = false;
  std::uint64_t next_listener_id = 1;
  std::weak_ptr<AppCore> self;

  App handle() { return Internals::app(self.lock()); }
  std::shared_ptr<WindowRecord> find(const std::string& label);
};

// What a window's signal handlers get: the application (if it still lives) and the window.
struct WindowBinding {
  std::weak_ptr<AppCore> core;
  std::shared_ptr<WindowRecord> record;
};

// Connects a signal of a window's widget, web view or content manager to a handler that takes
// a WindowBinding* as its data; the binding lives as long as the connection.
template <class F>
void connect_window_signal(gpointer instance, const char* signal, F callback, AppCore& core,
                           const std::shared_ptr<WindowRecord>& record) {
  g_signal_connect_data(
      instance, signal, G_CALLBACK(callback), new WindowBinding{core.self, record},
      [](gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); }, GConnectFlags{});
}

// Main-thread operations shared by the pieces of the shell.
void create_native_window(AppCore& core, const std::shared_ptr<WindowRecord>& record);
void request_close(AppCore& core, const std::shared_ptr<WindowRecord>& record);
void dispatch_window_event(AppCore& core, const std::shared_ptr<WindowRecord>& record, const WindowEvent& event);
void dispatch_menu_event(AppCore& core, const std::string& id);
void attach_menu_bar(AppCore& core, WindowRecord& record);
bool any_window_visible(AppCore& core);
bool is_iconified(const WindowRecord& record);
// Waits, bounded, until the window manager has framed a shown decorated window.
void wait_for_frame(WindowRecord& record);
// Drops the frame a hidden window had, so the next wait sees the new one.
void forget_frame(WindowRecord& record);

// Bridge and events.
void install_bridge(AppCore& core, const std::shared_ptr<WindowRecord>& record, WebKitUserContentManager* content);
void forget_listeners(WindowRecord& record);

// The opener's hold on new-window requests (see opener.cpp).
gboolean decide_new_window(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data);
GtkWidget* refuse_new_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);

}  // namespace webview_shell::detail
