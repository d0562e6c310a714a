/*
 * Exports an object at /StatusNotifierItem on the session bus that answers property reads and
 * method calls for the interface described below, with its menu served by a dbusmenu server at
 * /MenuBar. publish_status_notifier_item opens the bus, builds a DbusItem and calls publish, which
 * registers the object, builds the menu, takes a bus name of its own and watches for the
 * StatusNotifierWatcher, registering with it each time it appears. set_icon and set_tooltip change
 * the stored state and emit a signal, after which hosts read the properties again. The destructor
 * undoes publish.
 */
#include "shell/tray/status_notifier_item.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace orv {
namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// publish registers node->interfaces[0], so this interface must stay the first one in the
// document.
constexpr char kIntrospection[] = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Each item of this process gets a bus name of its own.
std::atomic<int> next_item_number{1};

// Owns one reference to the bus connection, handed over by publish_status_notifier_item and
// released last in the destructor.
class DbusItem final : public StatusNotifierItem {
 public:
  // The bus name joins the process id and a counter: the second item made in process 4242 is
  // org.kde.StatusNotifierItem-4242-2, so no two items of one process share a name.
  DbusItem(GDBusConnection* bus, std::string_view id, std::string_view title,
           std::string_view icon_folder, std::vector<StatusNotifierIcon> icons,
           std::string_view tooltip, StatusNotifierHandlers handlers)
      : bus_(bus),
        id_(id),
        title_(title),
        icon_folder_(icon_folder),
        icons_(std::move(icons)),
        tooltip_(tooltip),
        handlers_(std::move(handlers)),
        bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                  std::to_string(next_item_number++)) {}

  // Each handle starts at zero or null, so this also tears down an item whose publish stopped
  // partway.
  ~DbusItem() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    // The items are still alive here because the server holds the root that holds them;
    // disconnecting must come before the server's unref, or a later activation could reach a freed
    // this.
    for (DbusmenuMenuitem* item : items_) g_signal_handlers_disconnect_by_data(item, this);
    if (menu_server_ != nullptr) g_object_unref(menu_server_);
    g_object_unref(bus_);
  }

  bool publish(const std::vector<StatusNotifierMenuItem>& menu) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    if (node == nullptr) return false;
    // No set_property handler: every property is read-only.
    static const GDBusInterfaceVTable vtable = {
        &DbusItem::on_method, &DbusItem::on_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (object_ == 0) return false;

    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const StatusNotifierMenuItem& entry : menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label);
      // Only the pointer is stored, so the characters behind each menu entry's id must outlive the
      // item; on_menu_item reads them back.
      g_object_set_data(G_OBJECT(item), "orv-id", const_cast<char*>(entry.id.data()));
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&DbusItem::on_menu_item), this);
      dbusmenu_menuitem_child_append(root, item);
      items_.push_back(item);
      g_object_unref(item);  // the root holds it
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);  // the server holds it

    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                          nullptr, nullptr, nullptr, nullptr);
    // Registered with every watcher that appears, the first one included.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &DbusItem::on_watcher, nullptr, this, nullptr);
    return true;
  }

  void set_icon(std::size_t index) override {
    // Out-of-range indexes and the current index are ignored, so NewIcon is sent only for a real
    // change.
    if (index >= icons_.size() || index == icon_) return;
    icon_ = index;
    emit("NewIcon", nullptr);
  }

  void set_tooltip(std::string_view text) override {
    // An unchanged text sends no NewToolTip.
    if (text == tooltip_) return;
    tooltip_ = text;
    emit("NewToolTip", nullptr);
  }

 private:
  void emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
  }

  // The array holds one entry for the current icon, or none when that icon has no ARGB bytes, in
  // which case only IconName describes it.
  GVariant* pixmap() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    const StatusNotifierIcon& icon = icons_[icon_];
    if (!icon.argb.empty()) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.argb.data(),
                                                  icon.argb.size(), sizeof(std::uint8_t));
      // The @ay form inserts the already-built byte array as the tuple's third member.
      g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&builder);
  }

  // Returns a new value for each read, or nullptr for a name outside the interface, which
  // on_property turns into an UnknownProperty error.
  GVariant* property(const char* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id_.c_str());
    if (n == "Title") return g_variant_new_string(title_.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    // icon_ is always a valid index: it starts at 0, publish_status_notifier_item refuses an empty
    // icon list, and set_icon rejects out-of-range values.
    if (n == "IconName") return g_variant_new_string(icons_[icon_].name.c_str());
    if (n == "IconThemePath") return g_variant_new_string(icon_folder_.c_str());
    if (n == "IconPixmap") return pixmap();
    if (n == "ToolTip") {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      // Only the tooltip's title carries text; its icon name, pixmaps and body stay empty.
      return g_variant_new("(sa(iiay)ss)", "", &none, tooltip_.c_str(), "");
    }
    // False tells hosts that a left click is an Activate and not a request for the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* name, GError** error, gpointer data) {
    GVariant* value = static_cast<DbusItem*>(data)->property(name);
    if (value == nullptr)
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusItem*>(data);
    const std::string_view m = method;
    // Answered first: the handler may show a window or a menu, and the
    // host waits for the reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // x and y are the host's screen coordinates; a host that has none sends 0 and 0.
    if (m == "Activate" || m == "ContextMenu") {
      gint32 x = 0, y = 0;
      g_variant_get(args, "(ii)", &x, &y);
      const auto& handler =
          m == "Activate" ? self->handlers_.activate : self->handlers_.context_menu;
      if (handler) handler(x, y);
    }
    // SecondaryActivate (a middle click) and Scroll do nothing here.
  }

  static void on_menu_item(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<DbusItem*>(data);
    // A menu item without an orv-id, such as the root, is ignored.
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orv-id"));
    if (id != nullptr && self->handlers_.menu) self->handlers_.menu(id);
  }

  // Runs when the watcher name gains an owner, and at once if it already has one; the registration
  // call is sent without waiting for or reading its reply.
  static void on_watcher(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* self = static_cast<DbusItem*>(data);
    // A failed registration leaves the icon unseen; there is no one to tell.
    g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  GDBusConnection* bus_;
  std::string id_, title_, icon_folder_;
  std::vector<StatusNotifierIcon> icons_;
  // Index into icons_ of the picture the host is shown.
  std::size_t icon_ = 0;
  std::string tooltip_;
  StatusNotifierHandlers handlers_;
  std::string bus_name_;
  // Zero until the matching step of publish succeeds; the destructor releases only the nonzero
  // ones.
  guint object_ = 0, owner_ = 0, watch_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  // Pointers without references of their own, kept only to disconnect their signal handlers.
  std::vector<DbusmenuMenuitem*> items_;
};

}  // namespace

std::unique_ptr<StatusNotifierItem> publish_status_notifier_item(
    std::string_view id, std::string_view title, std::string_view icon_folder,
    std::vector<StatusNotifierIcon> icons, std::string_view tooltip,
    std::vector<StatusNotifierMenuItem> menu, StatusNotifierHandlers handlers) {
  // Without icons there is no valid icon_ index, so nothing is published.
  if (icons.empty()) return nullptr;
  // Blocks until the session bus connection is made or fails.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  auto item = std::make_unique<DbusItem>(bus, id, title, icon_folder, std::move(icons), tooltip,
                                         std::move(handlers));
  // On failure the unique_ptr destroys the partly published item, releasing whatever publish had
  // set up.
  if (!item->publish(menu)) return nullptr;
  return item;
}

}  // namespace orv
