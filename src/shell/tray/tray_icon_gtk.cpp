#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "shell/tray/tray_icon.h"
#include "shell/tray/xembed_probe.h"

// GtkStatusIcon is the only GTK 3 client of the XEmbed tray; it is
// deprecated but still the way to get clicks and the icon's rectangle there.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr std::array kImages = {TrayImage::kIdle, TrayImage::kRecordingA, TrayImage::kRecordingB};
constexpr std::array<const char*, 3> kIconNames = {"orvelline-tray-idle", "orvelline-tray-rec-a",
                                                   "orvelline-tray-rec-b"};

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
      !gdk_pixbuf_get_has_alpha(out.get()))
    return fail("tray image does not decode");
  return out;
}

// State shared with callbacks queued on the main loop, so a change asked
// for by the indicator thread stays safe whenever it runs.
struct Shared {
  TrayHandlers handlers;
  std::array<Pixbuf, 3> images;
  GtkStatusIcon* status_icon = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  fs::path icon_dir;

  std::string icon_file(std::size_t index) const {
    return (icon_dir / (std::string(kIconNames[index]) + ".png")).string();
  }

  ~Shared() {
    if (status_icon != nullptr) g_object_unref(status_icon);
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
    std::error_code ec;
    if (!icon_dir.empty()) fs::remove_all(icon_dir, ec);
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

TrayRect icon_rect(GtkStatusIcon* icon) {
  GdkRectangle area{};
  GtkOrientation orientation;
  if (!gtk_status_icon_get_geometry(icon, nullptr, &area, &orientation)) return {};
  return TrayRect{area.x, area.y, area.width, area.height};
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
  struct Item {
    std::string_view id;
    const char* label;
  };
  for (const Item& item :
       {Item{kTrayMenuOpen, "Open Orvelline"}, Item{kTrayMenuQuit, "Quit Orvelline"}}) {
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

// StatusNotifier hosts load icons from files, so the embedded pictures are
// written once to a private folder of this run.
Result<fs::path> write_icon_folder() {
  std::string pattern = (fs::path(g_get_user_runtime_dir()) / "orvelline-tray-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("no icon folder");
  for (std::size_t i = 0; i < kImages.size(); ++i) {
    const auto png = tray_png(kImages[i]);
    std::ofstream out(fs::path(pattern) / (std::string(kIconNames[i]) + ".png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) return fail("icon not written");
  }
  return fs::path(pattern);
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
    if (shared_->status_icon == nullptr || !gtk_status_icon_is_embedded(shared_->status_icon))
      return std::nullopt;
    const TrayRect rect = orv::icon_rect(shared_->status_icon);
    if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
    return rect;
  }

  void set_image(TrayImage image) override {
    on_main_thread(shared_, [image](Shared& s) {
      const auto index = static_cast<std::size_t>(image);
      if (s.status_icon != nullptr)
        gtk_status_icon_set_from_pixbuf(s.status_icon, s.images[index].get());
      if (s.indicator != nullptr)
        app_indicator_set_icon_full(s.indicator, s.icon_file(index).c_str(), "Orvelline");
    });
  }

  void set_tooltip(std::string_view text) override {
    on_main_thread(shared_, [text = std::string(text)](Shared& s) {
      if (s.status_icon != nullptr) gtk_status_icon_set_tooltip_text(s.status_icon, text.c_str());
      // StatusNotifier items carry no tooltip through this library; the
      // title is what hosts show in its place.
      if (s.indicator != nullptr) app_indicator_set_title(s.indicator, text.c_str());
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class GtkPopover final : public PopoverWindow {
 public:
  explicit GtkPopover(GtkWindow* window) : window_(window) {}
  std::optional<bool> is_visible() override {
    if (!GTK_IS_WINDOW(window_)) return std::nullopt;
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  std::optional<std::pair<int, int>> outer_size() override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::pair{w, h};
  }
  Status move_to(WindowPosition p) override {
    gtk_window_move(window_, p.x, p.y);
    return {};
  }
  Status show() override {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Status focus() override {
    gtk_window_present(window_);
    return {};
  }

 private:
  GtkWindow* window_;
};

}  // namespace

Result<std::unique_ptr<TrayIcon>> build_tray_icon(TrayHandlers handlers) {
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
    gtk_status_icon_set_name(shared->status_icon, std::string(kTrayId).c_str());
    gtk_status_icon_set_title(shared->status_icon, "Orvelline");
    gtk_status_icon_set_tooltip_text(shared->status_icon, std::string(kTrayTooltip).c_str());
    g_signal_connect(shared->status_icon, "button-press-event", G_CALLBACK(on_button),
                     shared.get());
    g_signal_connect(shared->status_icon, "button-release-event", G_CALLBACK(on_button),
                     shared.get());
    gtk_status_icon_set_visible(shared->status_icon, TRUE);
  } else {
    auto folder = write_icon_folder();
    if (!folder) return std::move(folder).take_error();
    shared->icon_dir = *folder;
    // Icons are named by their full path: the library's icon-theme-path
    // handling reads past the end of the theme's search path when the
    // theme changes, so it is left unused.
    shared->indicator =
        app_indicator_new(std::string(kTrayId).c_str(), shared->icon_file(0).c_str(),
                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (shared->indicator == nullptr) return fail("tray icon not created");
    app_indicator_set_title(shared->indicator, std::string(kTrayTooltip).c_str());
    app_indicator_set_menu(shared->indicator, GTK_MENU(shared->menu));
    app_indicator_set_status(shared->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  return std::unique_ptr<TrayIcon>(std::make_unique<GtkTrayIcon>(std::move(shared)));
}

std::unique_ptr<PopoverWindow> popover_window(GtkWindow* window) {
  return std::make_unique<GtkPopover>(window);
}

}  // namespace orv
