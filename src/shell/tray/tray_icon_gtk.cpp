#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/tray/icon_folder.h"
#include "shell/tray/status_notifier_item.h"
#include "shell/tray/tray_icon.h"
#include "shell/tray/xembed_probe.h"

// GtkStatusIcon is the only GTK 3 client of the XEmbed tray; it is
// deprecated but still the way to get clicks and the icon's rectangle there.
// gtk_menu_popup is the way to open a menu at a screen position that no
// window of ours owns.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orv {
namespace {

constexpr std::array kImages = {TrayImage::kIdle, TrayImage::kRecordingA, TrayImage::kRecordingB};
// Names as in an icon theme; each picture is <name>.png in the icon folder,
// where a theme lookup also finds icons that sit in no theme.
constexpr std::array<const char*, 3> kIconNames = {"orvelline-tray-idle", "orvelline-tray-rec-a",
                                                   "orvelline-tray-rec-b"};
constexpr std::array kMenu = {StatusNotifierMenuItem{kTrayMenuOpen, "Open Orvelline"},
                              StatusNotifierMenuItem{kTrayMenuQuit, "Quit Orvelline"}};

struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

Result<Pixbuf> decode(TrayImage image) {
  const auto png = tray_png(image);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return fail("no PNG decoder");
  const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                       gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  Pixbuf out(pixbuf != nullptr ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
  g_object_unref(loader);
  if (!out || gdk_pixbuf_get_width(out.get()) != 44 || gdk_pixbuf_get_height(out.get()) != 44 ||
      !gdk_pixbuf_get_has_alpha(out.get()) || gdk_pixbuf_get_n_channels(out.get()) != 4)
    return fail("tray image does not decode");
  return out;
}

// The pixels as a StatusNotifier host takes them: ARGB32, network byte order.
std::vector<std::uint8_t> argb_pixels(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* rgba = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = rgba + y * stride + x * 4;
      out.insert(out.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  return out;
}

// State shared with callbacks queued on the main loop, so a change asked
// for by the indicator thread stays safe whenever it runs.
struct Shared {
  TrayHandlers handlers;
  std::array<Pixbuf, 3> images;
  GtkStatusIcon* status_icon = nullptr;
  GtkWidget* menu = nullptr;
  std::pair<int, int> menu_at;  // where a StatusNotifier host asked for the menu
  std::optional<IconFolder> icon_folder;
  std::unique_ptr<StatusNotifierItem> item;

  ~Shared() {
    item.reset();
    if (status_icon != nullptr) g_object_unref(status_icon);
    if (menu != nullptr) g_object_unref(menu);
  }
};

void on_main_thread(std::shared_ptr<Shared> shared, std::function<void(Shared&)> change) {
  struct Job {
    std::shared_ptr<Shared> shared;
    std::function<void(Shared&)> change;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        job->change(*job->shared);
        return G_SOURCE_REMOVE;
      },
      new Job{std::move(shared), std::move(change)},
      [](gpointer data) { delete static_cast<Job*>(data); });
}

// GDK places in logical pixels; the positioner works in the screen's
// physical pixels, as windows' outer sizes and hosts' positions are.
int screen_scale_at(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor =
      display != nullptr ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
  return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// The icon's rectangle in physical pixels, as the X server holds it (GDK's
// logical pixels would round odd positions away at scale 2); nothing while
// the tray has not placed it.
std::optional<TrayRect> icon_rect(GtkStatusIcon* icon) {
  if (!gtk_status_icon_is_embedded(icon)) return std::nullopt;
  return x11_window_rect(gtk_status_icon_get_x11_window_id(icon));
}

gboolean on_button(GtkStatusIcon* icon, GdkEventButton* event, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  TrayEvent e;
  e.kind = event->type == GDK_2BUTTON_PRESS ? TrayEventKind::kDoubleClick : TrayEventKind::kClick;
  e.button = event->button == 1   ? MouseButton::kLeft
             : event->button == 3 ? MouseButton::kRight
                                  : MouseButton::kMiddle;
  e.released = event->type == GDK_BUTTON_RELEASE;
  e.rect = icon_rect(icon);
  shared->handlers.on_icon_event(e);
  // The menu opens when the right button is released, never on a left click.
  if (e.kind == TrayEventKind::kClick && e.button == MouseButton::kRight && e.released)
    gtk_menu_popup_at_pointer(GTK_MENU(shared->menu), reinterpret_cast<GdkEvent*>(event));
  return TRUE;
}

GtkWidget* build_menu(Shared* shared) {
  GtkWidget* menu = gtk_menu_new();
  for (const StatusNotifierMenuItem& item : kMenu) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
    g_object_set_data(G_OBJECT(entry), "orv-id", const_cast<char*>(item.id.data()));
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       auto* shared = static_cast<Shared*>(data);
                       shared->handlers.on_menu(
                           static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "orv-id")));
                     }),
                     shared);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  return GTK_WIDGET(g_object_ref_sink(menu));
}

// Opens the menu with its corner at a screen point in physical pixels.
void popup_menu_at(Shared& shared, int x, int y) {
  const int scale = screen_scale_at(x, y);
  shared.menu_at = {x / scale, y / scale};
  gtk_menu_popup(
      GTK_MENU(shared.menu), nullptr, nullptr,
      [](GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
        const auto* at = static_cast<std::pair<int, int>*>(data);
        *x = at->first;
        *y = at->second;
        *push_in = TRUE;  // kept on screen
      },
      &shared.menu_at, 0, gtk_get_current_event_time());
}

// A StatusNotifier host reports a left click as Activate at a screen point:
// for the click handler that is a left click on an icon of no size there.
// A host that does not know where its icon is (a keyboard activation, some
// panels) sends 0, 0, which is no position at all.
TrayEvent activation_at(int x, int y) {
  std::optional<TrayRect> at;
  if (x != 0 || y != 0) at = TrayRect{x, y, 0, 0};
  return TrayEvent{TrayEventKind::kClick, MouseButton::kLeft, true, at};
}

Status publish_status_notifier(const std::shared_ptr<Shared>& shared) {
  std::array<std::string, 3> file_names;
  std::array<IconFolder::File, 3> files;
  for (std::size_t i = 0; i < kImages.size(); ++i) {
    file_names[i] = std::string(kIconNames[i]) + ".png";
    files[i] = {file_names[i].c_str(), tray_png(kImages[i])};
  }
  auto folder = IconFolder::create(g_get_user_runtime_dir(), files);
  if (!folder) return std::move(folder).take_error();
  shared->icon_folder.emplace(std::move(*folder));

  std::vector<StatusNotifierIcon> icons;
  for (std::size_t i = 0; i < kImages.size(); ++i) {
    GdkPixbuf* pixbuf = shared->images[i].get();
    icons.push_back({kIconNames[i], gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
                     argb_pixels(pixbuf)});
  }
  // The handlers run on the main thread, from the bus; the item never
  // outlives `shared`, which owns it.
  Shared* s = shared.get();
  shared->item = publish_status_notifier_item(
      kTrayId, "Orvelline", shared->icon_folder->path().string(), std::move(icons), kTrayTooltip,
      {kMenu.begin(), kMenu.end()},
      StatusNotifierHandlers{
          [s](int x, int y) { s->handlers.on_icon_event(activation_at(x, y)); },
          [s](int x, int y) { popup_menu_at(*s, x, y); },
          [s](std::string_view id) { s->handlers.on_menu(id); },
      });
  // Without a session bus no host can show the icon, as with no tray at
  // all: the app runs on without one.
  if (!shared->item) shared->icon_folder.reset();
  return {};
}

class GtkTrayIcon final : public TrayIcon {
 public:
  explicit GtkTrayIcon(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~GtkTrayIcon() override {
    if (shared_->status_icon != nullptr)
      g_signal_handlers_disconnect_by_data(shared_->status_icon, shared_.get());
  }

  Host host() const override {
    return shared_->status_icon != nullptr ? Host::kXEmbed : Host::kStatusNotifier;
  }

  std::optional<TrayRect> icon_rect() const override {
    if (shared_->status_icon == nullptr) return std::nullopt;
    return orv::icon_rect(shared_->status_icon);
  }

  void remove_icon_files() override {
    if (shared_->icon_folder) shared_->icon_folder->remove();
  }

  void set_image(TrayImage image) override {
    on_main_thread(shared_, [image](Shared& s) {
      const auto index = static_cast<std::size_t>(image);
      if (s.status_icon != nullptr)
        gtk_status_icon_set_from_pixbuf(s.status_icon, s.images[index].get());
      if (s.item) s.item->set_icon(index);
    });
  }

  void set_tooltip(std::string_view text) override {
    on_main_thread(shared_, [text = std::string(text)](Shared& s) {
      if (s.status_icon != nullptr) gtk_status_icon_set_tooltip_text(s.status_icon, text.c_str());
      if (s.item) s.item->set_tooltip(text);
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> build_tray_icon(TrayHandlers handlers) {
  // A run that was killed left its icon folder behind.
  remove_stale_icon_folders(g_get_user_runtime_dir());
  auto shared = std::make_shared<Shared>();
  shared->handlers = std::move(handlers);
  for (std::size_t i = 0; i < kImages.size(); ++i) {
    auto decoded = decode(kImages[i]);
    if (!decoded) return std::move(decoded).take_error();
    shared->images[i] = std::move(*decoded);
  }
  shared->menu = build_menu(shared.get());

  if (xembed_tray_present()) {
    shared->status_icon = gtk_status_icon_new_from_pixbuf(shared->images[0].get());
    if (shared->status_icon == nullptr) return fail("tray icon not created");
    // Named on its window: gtk_status_icon_set_name destroys the window just
    // shown and makes another, and GTK carries the old window's unanswered
    // size request over to the new one, whose updates it then thaws once too
    // often (a Gdk-CRITICAL at every start beside an XEmbed tray).
    name_x11_window(gtk_status_icon_get_x11_window_id(shared->status_icon), kTrayId);
    gtk_status_icon_set_title(shared->status_icon, "Orvelline");
    gtk_status_icon_set_tooltip_text(shared->status_icon, std::string(kTrayTooltip).c_str());
    g_signal_connect(shared->status_icon, "button-press-event", G_CALLBACK(on_button),
                     shared.get());
    g_signal_connect(shared->status_icon, "button-release-event", G_CALLBACK(on_button),
                     shared.get());
    gtk_status_icon_set_visible(shared->status_icon, TRUE);
  } else if (Status published = publish_status_notifier(shared); !published.ok()) {
    return std::move(published).take_error();
  }
  return std::unique_ptr<TrayIcon>(std::make_unique<GtkTrayIcon>(std::move(shared)));
}

}  // namespace orv
