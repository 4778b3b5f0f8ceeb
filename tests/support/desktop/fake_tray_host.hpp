#pragma once
// A stand-in for the desktop's tray: a StatusNotifierWatcher on the session bus that records the
// registered item, reads its properties and menu, and clicks menu items.
#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

struct TrayMenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

class FakeTrayHost {
 public:
  FakeTrayHost();
  ~FakeTrayHost();
  bool wait_for_item(std::chrono::milliseconds timeout);
  // A property of org.kde.StatusNotifierItem, as text.
  std::optional<std::string> item_property(const std::string& name);
  std::vector<TrayMenuEntry> menu();
  bool click(int id);

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                               gpointer);
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  GMutex lock_;
  std::string item_bus_, item_path_;
};

}  // namespace e2e
