/*
 * Starts the program: resolves the data and cache folders, leaves early when another instance
 * already runs, fills a static Context with the shell options, touches the embedded assets on a
 * thread with an 8 MiB stack, then passes the hooks to run_shell. Any failure before the shell
 * runs ends the process with a message on stderr.
 */
#include "main/user_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "main/dispatch/dispatcher.h"
#include "main/embedded.h"
#include "main/quit.h"
#include "main/setup.h"
#include "main/stay_local.h"
#include "shell/gtk_shell.h"
#include "shell/paths.h"
#include "shell/single_instance.h"

namespace orv {
namespace {

// Options are handed to the shell; built is set by the builder thread only as its last step.
struct Context {
  ShellOptions options;
  // Stays false unless build_context ran to its end.
  bool built = false;
};

// The context is built from constants only; the assets are touched here so
// that a broken build shows at start rather than on the first page load.
void* build_context(void* arg) {
  auto* context = static_cast<Context*>(arg);
  context->options.assets = &app_assets();
  context->options.window_icons = &window_icons();
  context->built = true;
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack.
void build_context_on_big_stack(Context& context) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  // The attribute is no longer needed once the thread exists, so it is destroyed before the result
  // is checked.
  const int rc = pthread_create(&thread, &attr, build_context, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  // Reached when the thread ended without setting the flag; exit code 101 sets this apart from the
  // start failures that exit with 1.
  if (!context.built) {
    std::fputs("the application context failed during creation\n", stderr);
    std::exit(101);
  }
}

[[noreturn]] void fatal(const std::string& why) {
  std::fprintf(stderr, "Orvelline failed to start: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int user_main(int argc, char** argv) {
  bool automation = false;
#if defined(ORVELLINE_TEST_HOOKS)
  // Only test-hook builds read it; "--automation" anywhere among the arguments sets it.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
#endif

  Result<std::string> data_dir = app_data_dir();
  Result<std::string> cache_dir = app_cache_dir();
  if (!data_dir.ok()) fatal(data_dir.error());
  if (!cache_dir.ok()) fatal(cache_dir.error());
  // The data folder must exist before claim_instance is given it.
  if (Status made = make_private_dir(*data_dir); !made.ok()) fatal(made.error());
  // A second start builds nothing and returns 0.
  if (claim_instance(*data_dir) == InstanceRole::kSecondary) return 0;

  static Context context;  // read by the shell until the process ends
  // The web view gets a subfolder of the data folder, not the folder itself.
  context.options.data_dir = *data_dir + "/webview";
  context.options.cache_dir = *cache_dir;
  context.options.automation = automation;
  context.options.activation_socket = activation_socket_path(*data_dir);
#if defined(ORVELLINE_TEST_HOOKS)
  if (const char* control = std::getenv("ORVELLINE_TEST_CONTROL"))
    context.options.test_control_socket = control;
#endif
  build_context_on_big_stack(context);

  ShellHooks hooks;
  hooks.setup = [](App& app) { return setup_app(app, app_startup_parts()); };
  hooks.window_event = on_window_event;
  hooks.run_event = on_run_event;
  hooks.invoke = invoke_handler;
  hooks.navigation_filter = stay_local_filter;
  hooks.activate = show_main_window;
  run_shell(argc, argv, context.options, std::move(hooks));
}

}  // namespace orv
