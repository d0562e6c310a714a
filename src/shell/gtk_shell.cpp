/*
 * Runs the app on GTK and WebKitGTK. run() builds one web context that serves the app's scheme
 * from embedded assets, creates a ShellWindow per configured window, and enters the main loop.
 * Each view gets the bridge script and a reply-capable message handler. on_call turns a posted
 * message into a Call for route_call and sends the reply back through post. emit, request_exit and
 * the test-control socket also go through post, which queues work on the GLib main loop, so their
 * GTK and WebKit work runs there.
 */
#include "shell/gtk_shell.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "manifest/csp.h"
#include "manifest/identity.h"
#include "manifest/windows.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/fixed_size_bin.h"
#include "shell/software_gl.h"

#if defined(ORVELLINE_TEST_HOOKS)
#include <future>
#endif

namespace orv {
namespace {

using FnBox = std::function<void()>;

// Idle callback: runs the boxed function once, then free_posted deletes the box when the source is
// removed.
gboolean run_posted(gpointer data) {
  (*static_cast<FnBox*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) {
  // Takes the pointer back into a temporary unique_ptr, which deletes the box at the end of the
  // statement.
  std::unique_ptr<FnBox>(static_cast<FnBox*>(data));
}

class GtkShell;

// Wraps one configured window. widget_ and view_ stay null until build() and are reset to null by
// on_destroy, so every method checks widget_ first.
class ShellWindow final : public Window {
 public:
  ShellWindow(GtkShell& shell, const manifest::WindowConfig& config)
      : shell_(shell), config_(config) {}

  std::string_view label() const override { return config_.label; }
  void show() override {
    if (widget_) gtk_widget_show(widget_);
  }
  void hide() override {
    if (widget_) gtk_widget_hide(widget_);
  }
  void unminimize() override {
    if (widget_) gtk_window_deiconify(GTK_WINDOW(widget_));
  }
  void focus() override {
    if (widget_) gtk_window_present(GTK_WINDOW(widget_));
  }
  bool is_visible() const override { return widget_ != nullptr && gtk_widget_get_visible(widget_); }
  // Logical size times the scale factor, giving device pixels; for example 400 x 300 at scale 2
  // gives 800 x 600. A zero or negative size yields nullopt.
  std::optional<std::pair<int, int>> outer_size() const override {
    if (widget_ == nullptr) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
    const int scale = gtk_widget_get_scale_factor(widget_);
    if (width <= 0 || height <= 0) return std::nullopt;
    return std::pair{width * scale, height * scale};
  }
  std::optional<std::pair<int, int>> position() const override {
    if (widget_ == nullptr) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget_), &x, &y);
    // The scale is clamped to at least 1 before converting to device pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget_));
    return std::pair{x * scale, y * scale};
  }
  bool move_to(int x, int y) override {
    if (widget_ == nullptr) return false;
    const int scale = std::max(1, gtk_widget_get_scale_factor(widget_));
    // Takes device pixels and divides by the scale, the inverse of position(); with scale 2, (801,
    // 600) becomes (400, 300) because integer division drops the remainder.
    gtk_window_move(GTK_WINDOW(widget_), x / scale, y / scale);
#if defined(ORVELLINE_TEST_HOOKS)
    moved_to_ = {x, y};  // a window manager may still put it elsewhere
#endif
    return true;
  }

  void build(WebKitWebContext* context, bool controlled_by_automation);
  void deliver_event(const std::string& name, const std::string& payload_text);
  // True only while the view's current URI is of the app's origin. This decides both whether a
  // call counts as local and whether events are delivered.
  bool on_app_origin() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_app_origin(uri);
  }

  GtkShell& shell_;
  // Refers to an entry of manifest::kWindows, from which run() builds every window.
  const manifest::WindowConfig& config_;
  GtkWidget* widget_ = nullptr;
  WebKitWebView* view_ = nullptr;
#if defined(ORVELLINE_TEST_HOOKS)
  std::optional<std::pair<int, int>> moved_to_;
#endif
};

class GtkShell final : public App {
 public:
  GtkShell(const ShellOptions& options, ShellHooks hooks)
      : options_(options), hooks_(std::move(hooks)) {}

  // Drops names that valid_event_name refuses and payloads that fail to dump. Otherwise the
  // payload is serialised once on the calling thread, and delivery to every window is posted to
  // the main loop.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (!valid_event_name(event)) return;
    std::string text;
    try {
      text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
      return;
    }
    post([this, name = std::string(event), text = std::move(text)] {
      for (auto& w : windows_) w->deliver_event(name, text);
    });
  }

  // The box is released into GLib; free_posted deletes it after run_posted has run, or when the
  // source is removed without running.
  void post(std::function<void()> fn) override {
    auto box = std::make_unique<FnBox>(std::move(fn));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, box.release(), free_posted);
  }

  StateRegistry& state() override { return state_; }

  // A window whose widget was destroyed is not found, so callers get nullptr once it has closed.
  Window* window(std::string_view label) override {
    for (auto& w : windows_) {
      if (w->label() == label && w->widget_ != nullptr) return w.get();
    }
    return nullptr;
  }

  // Always returns true. On the main loop the run_event hook may set exit_prevented to keep
  // running; otherwise the loop quits and run() exits with this code.
  bool request_exit(int code) override {
    post([this, code] {
      RunEvent event{RunEvent::Kind::kExitRequested, code};
      if (hooks_.run_event) hooks_.run_event(*this, event);
      if (event.exit_prevented) return;
      exit_code_ = code;
      gtk_main_quit();
    });
    return true;
  }

  [[noreturn]] void exit_now(int code) override {
    // The cleanups are swapped out under the lock, so each runs once. A cleanup that registers
    // another does not deadlock, but the new one never runs. stdio is flushed because _exit skips
    // normal teardown.
    std::vector<std::function<void()>> cleanups;
    {
      std::lock_guard lock(exit_mu_);
      cleanups.swap(at_exit_);
    }
    for (auto& fn : cleanups) fn();
    std::fflush(nullptr);
    _exit(code);
  }

  void at_exit(std::function<void()> fn) override {
    std::lock_guard lock(exit_mu_);
    at_exit_.push_back(std::move(fn));
  }

  [[noreturn]] void run(int argc, char** argv);

  void on_call(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
  // Refuses a null or unparseable URI, and refuses everything when no navigation_filter is set.
  bool allow_navigation(const char* uri) const {
    const std::optional<ParsedUrl> url = uri ? parse_url(uri) : std::nullopt;
    return url && hooks_.navigation_filter && hooks_.navigation_filter(*url);
  }
  void window_event(ShellWindow& window, WindowEvent& event) {
    if (hooks_.window_event) hooks_.window_event(*this, window, event);
  }
  void serve(WebKitURISchemeRequest* request);
  void activate() {
    if (hooks_.activate) hooks_.activate(*this);
  }
  void listen_for_activation();
  WebKitWebView* automation_view() {
    Window* main = window(manifest::kMainLabel);
    return main ? static_cast<ShellWindow*>(main)->view_ : nullptr;
  }
  ShellWindow* find(std::string_view label) { return static_cast<ShellWindow*>(window(label)); }

#if defined(ORVELLINE_TEST_HOOKS)
  void start_test_control();
  nlohmann::json test_op(const nlohmann::json& request, std::promise<nlohmann::json>& done);
#endif

 private:
  void set_window_icons();

  const ShellOptions& options_;
  ShellHooks hooks_;
  StateRegistry state_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  WebKitWebContext* context_ = nullptr;
  int exit_code_ = 0;
  std::mutex exit_mu_;
  std::vector<std::function<void()>> at_exit_;
};

// --- the app's origin ------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkShell*>(data)->serve(request);
}

// Every scheme request gets an answer. Body, status, content type and headers all come from
// serve_asset, with the reason text OK for 200 and Internal Server Error for any other status.
void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const AssetResponse r =
      serve_asset(*options_.assets, uri ? uri : "", manifest::kConfiguredPolicy);
  // g_bytes_new copies the body, which matters because r is destroyed when this method returns.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, r.status,
                                        r.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only this method's own references once the request is finished.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- calls from pages ------------------------------------------------------

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  // Always TRUE: on_call has taken the reply and answers it itself, now or later.
  auto* window = static_cast<ShellWindow*>(data);
  window->shell_.on_call(*window, value, reply);
  return TRUE;
}

void GtkShell::on_call(ShellWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  // The JS context and the reply are referenced here and unreferenced inside the posted answer, so
  // both live until the responder answers, however late.
  JSCContext* js = jsc_value_get_context(value);
  g_object_ref(js);
  webkit_script_message_reply_ref(reply);
  // The reply goes back on the main thread, whichever thread answered.
  Responder responder([this, js, reply](bool ok, std::string text) {
    // A success value is already JSON text from Responder::resolve and is spliced in unchanged. A
    // failure text is escaped by dumping the envelope; for example reject("x") becomes
    // {"ok":false,"error":"x"}.
    post([js, reply, ok, text = std::move(text)] {
      nlohmann::json envelope = {{"ok", ok}};
      std::string out;
      if (ok) {
        out = "{\"ok\":true,\"value\":" + text + "}";
      } else {
        envelope["error"] = text;
        out = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      JSCValue* v = jsc_value_new_string(js, out.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });

  // A non-string message, or text that does not parse, leaves message as a non-object value where
  // find returns end(), so it is refused below.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  nlohmann::json message = raw ? nlohmann::json::parse(raw, nullptr, false) : nlohmann::json();
  g_free(raw);
  // Anything a page posts is read without trusting its shape: a member of
  // another type is refused like a message that does not parse.
  const auto cmd = message.find("cmd");  // end() when the message is not an object
  const auto bytes = message.find("bytes");
  if (cmd == message.end() || !cmd->is_string() ||
      (bytes != message.end() && !bytes->is_boolean())) {
    responder.reject("The request could not be read. Please try again.");
    return;
  }
  Call call;
  call.name = cmd->get<std::string>();
  call.bytes_payload = bytes != message.end() && bytes->get<bool>();
  // args stays null when the page sent none, as with the bridge's bytes messages, which carry no
  // args member.
  if (message.contains("args")) call.args = std::move(message["args"]);
  call.window = std::string(window.label());
  call.responder = std::move(responder);
  // Whether the call counts as local depends on the view's URI at the moment of the call. The
  // dispatcher reports false when no invoke hook is set or the hook declines.
  route_call(std::move(call), window.on_app_origin(),
             [this](Call& c) { return hooks_.invoke && hooks_.invoke(*this, c); });
}

// --- windows ---------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  // New-window requests are always ignored, navigations go through allow_navigation, and other
  // decision types return FALSE for WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (window->shell_.allow_navigation(webkit_uri_request_get_uri(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Returning no view refuses every request from a page for a new web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// The window_event hook may set close_prevented; returning TRUE then stops GTK from destroying the
// window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  window->shell_.window_event(*window, event);
  return event.close_prevented ? TRUE : FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  WindowEvent event{WindowEvent::Kind::kFocusLost};
  window->shell_.window_event(*window, event);
  // FALSE lets GTK go on handling the focus event after the hook.
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  WindowEvent event{WindowEvent::Kind::kFocusGained};
  window->shell_.window_event(*window, event);
  return FALSE;
}

// The ShellWindow outlives its widget: afterwards show, hide and the rest do nothing, and window()
// no longer returns it.
void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  window->widget_ = nullptr;
  window->view_ = nullptr;
}

// The bridge script and the message handler are on the content manager before the view is created
// and loads its page, so the first document already has window.orvelline.
void ShellWindow::build(WebKitWebContext* context, bool controlled_by_automation) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The std::string copy hands the C call NUL-terminated text.
  WebKitUserScript* bridge = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The ::orvelline detail matches the handler name registered next, which is the name the page
  // script posts to through window.webkit.messageHandlers.
  g_signal_connect(content, "script-message-with-reply-received::orvelline",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "orvelline",
                                                                         nullptr);

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                   "is-controlled-by-automation", controlled_by_automation, nullptr));
  // This method's reference is dropped once the view has been created with the manager.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Pages cannot open windows on their own, and the developer tools are off.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Composited in software, every frame of the pages' endless animations
  // redraws the whole window; painted without compositing, a frame redraws
  // only the few pixels that moved. A GPU composites them for next to nothing.
  // Composited in software, a page that changed soon after loading was also
  // seen never to reach the window at all.
  if (gl_renders_in_software())
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#if defined(ORVELLINE_TEST_HOOKS)
  if (g_getenv("ORVELLINE_CONSOLE"))
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(widget_);
  gtk_window_set_title(w, std::string(config_.title).c_str());
  gtk_window_set_default_size(w, config_.size.width, config_.size.height);
  if (config_.min_size) {
    GdkGeometry hints{};
    hints.min_width = config_.min_size->width;
    hints.min_height = config_.min_size->height;
    // Only a minimum size is hinted; no maximum is set.
    gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(w, config_.resizable);
  gtk_window_set_position(w, config_.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_decorated(w, config_.decorations);
  gtk_window_set_keep_above(w, config_.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
  // skip_taskbar hides the window from pagers as well as from the taskbar.
  gtk_window_set_skip_pager_hint(w, config_.skip_taskbar);
  if (config_.resizable) {
    gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
  } else {
    // Its size is the view's box, not the page's height.
    GtkWidget* box = fixed_size_bin_new(config_.size.width, config_.size.height);
    gtk_container_add(GTK_CONTAINER(box), GTK_WIDGET(view_));
    gtk_container_add(GTK_CONTAINER(widget_), box);
    gtk_widget_show(box);
  }
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(widget_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(widget_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);

  // The page path is joined to the origin with one slash; for example a config page "index.html"
  // loads kOrigin followed by "/index.html".
  const std::string page = std::string(manifest::kOrigin) + "/" + std::string(config_.page);
  webkit_web_view_load_uri(view_, page.c_str());
  // A window not configured as visible is built and loaded but stays hidden until show() or
  // focus() brings it up.
  if (config_.visible) gtk_widget_show(widget_);
}

void ShellWindow::deliver_event(const std::string& name, const std::string& payload_text) {
  // Events reach only pages of the app's own origin; a view showing any other page gets none.
  if (view_ == nullptr || !on_app_origin()) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The arguments are named name and payload, the names kDeliverEventBody reads. No callback is
  // given, so the result and any failure are ignored.
  g_variant_dict_insert(&args, "name", "s", name.c_str());
  g_variant_dict_insert(&args, "payload", "s", payload_text.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, kDeliverEventBody.data(), static_cast<gssize>(kDeliverEventBody.size()),
      g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Decodes each embedded icon file as an image and installs all that load as the default icon list
// for every window. Files that fail to decompress or decode are skipped.
void GtkShell::set_window_icons() {
  if (options_.window_icons == nullptr) return;
  GList* icons = nullptr;
  for (const EmbeddedFile& f : options_.window_icons->files()) {
    const std::optional<std::string> png = options_.window_icons->get(f.path);
    if (!png) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The loader owns the pixbuf, so the list takes its own reference before the loader is
      // unreferenced.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        icons = g_list_append(icons, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  // No icon is no failure: the windows simply show none.
  if (icons) gtk_window_set_default_icon_list(icons);
  // GTK keeps its own references to the icons it was given, so the list and this method's
  // references are freed here.
  g_list_free_full(icons, g_object_unref);
}

// --- automation ------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // Automation always drives the main window's view; nullptr when that window is gone.
  return static_cast<GtkShell*>(data)->automation_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(manifest::kProductName).c_str());
  // The version reported to the automation session is fixed at 1.0.0.
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

gboolean on_activation(GSocketService*, GSocketConnection*, GObject*, gpointer data) {
  static_cast<GtkShell*>(data)->activate();
  // The connection is never read: any connection counts as one activation.
  return FALSE;
}

void GtkShell::listen_for_activation() {
  if (options_.activation_socket.empty()) return;
  // A socket file left by a previous process would make the bind fail, so it is removed first.
  unlink(options_.activation_socket.c_str());
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(options_.activation_socket.c_str());
  // If the bind fails, nothing listens for activation and no error is reported.
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_signal_connect(service, "incoming", G_CALLBACK(on_activation), this);
    g_socket_service_start(service);
  }
  g_object_unref(address);
  // The service lives as long as the process.
}

gboolean on_exit_signal(gpointer data) {
  static_cast<GtkShell*>(data)->request_exit(0);
  // The source stays installed, so a second signal requests exit again, for example after the
  // run_event hook prevented the first.
  return G_SOURCE_CONTINUE;
}

void GtkShell::run(int argc, char** argv) {
  // The program name is set before gtk_init so GTK picks it up during initialisation.
  g_set_prgname(std::string(manifest::kIdentifier).c_str());
  gtk_init(&argc, &argv);
  g_set_application_name(std::string(manifest::kProductName).c_str());

  // Website data and cache directories are created with mode 0700; the results are not checked.
  g_mkdir_with_parents(options_.data_dir.c_str(), 0700);
  g_mkdir_with_parents(options_.cache_dir.c_str(), 0700);
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", options_.data_dir.c_str(),
                                      "base-cache-directory", options_.cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context_, std::string(manifest::kScheme).c_str(),
                                         on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Marks the app scheme as secure and as CORS-enabled for the whole context.
  webkit_security_manager_register_uri_scheme_as_secure(security,
                                                        std::string(manifest::kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      security, std::string(manifest::kScheme).c_str());
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  set_window_icons();
  for (const manifest::WindowConfig& config : manifest::kWindows) {
    windows_.push_back(std::make_unique<ShellWindow>(*this, config));
    // Only the main window's view is marked as controlled by automation, and only when automation
    // is on.
    windows_.back()->build(context_, options_.automation && config.label == manifest::kMainLabel);
  }

  listen_for_activation();
  g_unix_signal_add(SIGINT, on_exit_signal, this);
  g_unix_signal_add(SIGTERM, on_exit_signal, this);
#if defined(ORVELLINE_TEST_HOOKS)
  start_test_control();
#endif

  // The setup hook runs on the loop's first idle turn, after every window exists. A failed setup
  // prints its error and exits with code 1.
  post([this] {
    if (!hooks_.setup) return;
    const Status status = hooks_.setup(*this);
    if (!status.ok()) {
      std::fprintf(stderr, "Orvelline failed to start: %s\n", status.error().c_str());
      exit_now(1);
    }
  });
  gtk_main();
  // gtk_main returns once request_exit quits it; exit_now then runs the at_exit cleanups and ends
  // the process with the stored code.
  exit_now(exit_code_);
}

// --- test control ----------------------------------------------------------
#if defined(ORVELLINE_TEST_HOOKS)

void eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Answers the promise that on_test_connection blocks on. The eval result is JSON text from
  // JSON.stringify, parsed back; otherwise the answer is the error message, or "failed" when there
  // is none.
  auto* done = static_cast<std::promise<nlohmann::json>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value == nullptr) {
    done->set_value({{"error", error ? error->message : "failed"}});
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_string(value);
  done->set_value({{"value", nlohmann::json::parse(text ? text : "null", nullptr, false)}});
  g_free(text);
  g_object_unref(value);
}

// Runs on the main thread. Answers at once, or leaves `done` to a callback.
nlohmann::json GtkShell::test_op(const nlohmann::json& request,
                                 std::promise<nlohmann::json>& done) {
  // A request with no op matches no branch, and a request with no window targets "main".
  const std::string op = request.value("op", "");
  const std::string label = request.value("window", "main");
  ShellWindow* w = find(label);
  // The window op answers even for a missing window, with exists false; every other op needs the
  // window.
  if (op == "window") {
    if (w == nullptr) return {{"value", {{"exists", false}}}};
    GtkWindow* gw = GTK_WINDOW(w->widget_);
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gw, &width, &height);
    gtk_window_get_position(gw, &x, &y);
    const char* uri = webkit_web_view_get_uri(w->view_);
    return {{"value",
             {{"exists", true},
              {"visible", w->is_visible()},
              {"active", static_cast<bool>(gtk_window_is_active(gw))},
              {"title", gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""},
              {"width", width},
              {"height", height},
              {"x", x},
              {"y", y},
              {"decorated", static_cast<bool>(gtk_window_get_decorated(gw))},
              {"resizable", static_cast<bool>(gtk_window_get_resizable(gw))},
              {"skip_taskbar", static_cast<bool>(gtk_window_get_skip_taskbar_hint(gw))},
              {"uri", uri ? uri : ""},
              {"min_width", w->config_.min_size ? w->config_.min_size->width : 0},
              {"min_height", w->config_.min_size ? w->config_.min_size->height : 0},
              {"moved_to", w->moved_to_ ? nlohmann::json{w->moved_to_->first, w->moved_to_->second}
                                        : nlohmann::json(nullptr)}}}};
  }
  if (w == nullptr) return {{"error", "no window " + label}};
  if (op == "close") {
    gtk_window_close(GTK_WINDOW(w->widget_));
    return {{"value", nullptr}};
  }
  if (op == "show") {
    w->show();
    return {{"value", nullptr}};
  }
  if (op == "present") {
    w->focus();
    return {{"value", nullptr}};
  }
  if (op == "navigate") {
    webkit_web_view_load_uri(w->view_, request.value("url", "").c_str());
    return {{"value", nullptr}};
  }
  if (op == "eval") {
    // The test's code is wrapped in an async function so it may await and return. undefined
    // becomes null so stringify always yields JSON text.
    const std::string body = "const v = await (async () => {" + request.value("js", "") +
                             "\n})(); return JSON.stringify(v === undefined ? null : v);";
    webkit_web_view_call_async_javascript_function(w->view_, body.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, eval_done, &done);
    // A null return makes the poster wait; eval_done sets done later, which stays valid because
    // the connection thread blocks on it.
    return nullptr;  // answered by eval_done
  }
  return {{"error", "unknown op " + op}};
}

// Runs on a service worker thread and reads one JSON request per line. Each request is posted to
// the main loop while the thread blocks on the future, and the answer is written back as one line.
// Capturing request and done by reference holds because the thread waits for the answer before
// either goes out of scope.
gboolean on_test_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*,
                            gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GDataInputStream* lines = g_data_input_stream_new(in);
  for (;;) {
    gsize length = 0;
    char* line = g_data_input_stream_read_line_utf8(lines, &length, nullptr, nullptr);
    if (line == nullptr) break;
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    g_free(line);
    std::promise<nlohmann::json> done;
    std::future<nlohmann::json> answer = done.get_future();
    shell->post([shell, &request, &done] {
      nlohmann::json now = shell->test_op(request, done);
      if (!now.is_null()) done.set_value(std::move(now));
    });
    const std::string reply = answer.get().dump() + "\n";
    if (!g_output_stream_write_all(out, reply.data(), reply.size(), nullptr, nullptr, nullptr))
      break;
  }
  g_object_unref(lines);
  // TRUE marks the connection as handled once the peer closes or a write fails.
  return TRUE;
}

void GtkShell::start_test_control() {
  if (options_.test_control_socket.empty()) return;
  unlink(options_.test_control_socket.c_str());
  // At most 4 test connections are served at once, each on its own thread.
  GSocketService* service = g_threaded_socket_service_new(4);
  GSocketAddress* address = g_unix_socket_address_new(options_.test_control_socket.c_str());
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr)) {
    g_signal_connect(service, "run", G_CALLBACK(on_test_connection), this);
    g_socket_service_start(service);
  }
  g_object_unref(address);
  // The service lives as long as the process.
}
#endif

}  // namespace

void run_shell(int argc, char** argv, const ShellOptions& options, ShellHooks hooks) {
  // The shell lives until the process ends; nothing tears it down.
  static GtkShell* shell = std::make_unique<GtkShell>(options, std::move(hooks)).release();
  // run never returns: the process ends inside it through exit_now.
  shell->run(argc, argv);
}

}  // namespace orv
