/*
 * Plays the tray side of the StatusNotifierItem protocol over a private session bus connection. A
 * background thread runs a GLib main loop that serves the watcher object; when an application
 * registers, the handler stores its bus name and object path under the lock. The test thread waits
 * for that, then makes blocking calls to the stored address to read properties, fetch the menu and
 * send clicks.
 */
#include "desktop/fake_tray_host.hpp"

#include <cstring>

namespace e2e {
namespace {

// GDBus checks incoming calls against this description, so on_method sees only the methods
// declared here, with arguments of the declared types.
const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/></interface></node>";

// Flattens a menu node (id, properties, children) depth first, a parent ahead of its children. The
// root is only a container and is left out. A hidden entry is left out too, but its children are
// still visited.
void collect(GVariant* layout, std::vector<TrayMenuEntry>& out, bool root) {
  gint32 id;
  GVariant *props, *children;
  // The "@" formats hand back new references, released at the end of the function.
  g_variant_get(layout, "(i@a{sv}@av)", &id, &props, &children);
  if (!root) {
    TrayMenuEntry e;
    e.id = id;
    const char* text = nullptr;
    // "&s" borrows the text from props, so it is copied into the entry before props is released.
    if (g_variant_lookup(props, "label", "&s", &text)) e.label = text;
    // Properties may be absent, in which case these defaults stand. gboolean is an int, so the
    // lookup needs its own variable and cannot write into the entry's bool.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    const char* type = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type)) e.separator = std::strcmp(type, "separator") == 0;
    gboolean visible = TRUE;
    g_variant_lookup(props, "visible", "b", &visible);
    if (visible) out.push_back(e);
  }
  GVariantIter it;
  GVariant* child;
  g_variant_iter_init(&it, children);
  // "v" unwraps the variant around each child and returns a reference that this loop must release.
  while (g_variant_iter_next(&it, "v", &child)) {
    collect(child, out, false);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

}  // namespace

FakeTrayHost::FakeTrayHost() {
  g_mutex_init(&lock_);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // GDBus delivers an object's calls in the context that is thread-default when the object is
  // registered. Pushing context_ here sends them to the loop thread instead of the test's main
  // context.
  g_main_context_push_thread_default(context_);
  // A connection of its own, closed with the host: on the process's shared session connection the
  // watcher object and its name would outlive the host whenever that connection does, and answer
  // the next test's app for a host that is gone.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name appear
  // finds the object behind it.
  registration_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                                    nullptr, nullptr);
  g_dbus_node_info_unref(info);
  GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  g_main_context_pop_thread_default(context_);
  // Started last, when bus_ and the registration are in place; calls that arrive earlier wait in
  // the context until the loop runs.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

FakeTrayHost::~FakeTrayHost() {
  g_main_loop_quit(loop_);
  // After the join no handler runs on the loop thread, so the object they point to can be taken
  // apart.
  thread_.join();
  g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_connection_close_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeTrayHost::on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                             GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeTrayHost*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* arg;
    g_variant_get(params, "(&s)", &arg);
    g_mutex_lock(&self->lock_);
    // Applications register either an object path or a bus name. "/a/b" from sender ":1.42" gives
    // bus ":1.42" and path "/a/b"; a name such as "org.x.Item" is kept as the bus with the default
    // path "/StatusNotifierItem".
    self->item_bus_ = arg[0] == '/' ? sender : arg;
    self->item_path_ = arg[0] == '/' ? arg : "/StatusNotifierItem";
    g_mutex_unlock(&self->lock_);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeTrayHost::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                    GError**, gpointer) {
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

// Polls every 20 ms; a zero timeout returns false without looking. Call this before item_property,
// menu or click, which read the stored address without the lock.
bool FakeTrayHost::wait_for_item(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    g_mutex_lock(&lock_);
    bool have = !item_bus_.empty();
    g_mutex_unlock(&lock_);
    if (have) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<std::string> FakeTrayHost::item_property(const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(bus_, item_bus_.c_str(), item_path_.c_str(),
                                            "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return std::nullopt;
  GVariant* inner;
  g_variant_get(r, "(v)", &inner);
  std::string out;
  // Strings and object paths come back bare because menu() and click() use the "Menu" value
  // directly as a path; printing would add quotes. Other types are printed without type
  // annotations, so a boolean reads "true".
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(inner, nullptr);
  else {
    gchar* printed = g_variant_print(inner, FALSE);
    out = printed;
    g_free(printed);
  }
  g_variant_unref(inner);
  g_variant_unref(r);
  return out;
}

std::vector<TrayMenuEntry> FakeTrayHost::menu() {
  std::vector<TrayMenuEntry> out;
  auto path = item_property("Menu");
  if (!path) return out;
  // Asks from parent 0, the root, with depth -1 for all levels and an empty name list for all
  // properties. The reply is a revision number followed by the layout, hence child 1 below. A
  // failed call gives an empty menu.
  GVariant* r = g_dbus_connection_call_sync(bus_, item_bus_.c_str(), path->c_str(), "com.canonical.dbusmenu",
                                            "GetLayout",
                                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return out;
  GVariant* root = g_variant_get_child_value(r, 1);
  collect(root, out, true);
  g_variant_unref(root);
  g_variant_unref(r);
  return out;
}

bool FakeTrayHost::click(int id) {
  auto path = item_property("Menu");
  if (!path) return false;
  GVariant* r = g_dbus_connection_call_sync(bus_, item_bus_.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  // Only the pointer is compared, after its release. True means the application answered the call,
  // not that the item's action has finished.
  return r != nullptr;
}

}  // namespace e2e
