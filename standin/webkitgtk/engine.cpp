// Starting WebKitGTK inside the stand-in: the process environment the engine
// needs, GTK, the one web context, and GLib's main context served by the
// stand-in's main run loop, so that every GTK and WebKit callback runs on the
// main thread in order with the run loop's own work.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "standin/cf/runloop.h"
#include "standin/webkitgtk/gtkpage.h"
#include "standin/webkitgtk/webprocess/protocol.h"

namespace standin::engine {
namespace {

// GLib's main context as the run loop's foreign loop. A prepare is always
// followed by its dispatch, and a nested one (a modal loop inside a
// callback) completes inside the outer dispatch, so the priorities form a stack.
class glibLoop final : public ForeignLoop {
 public:
  explicit glibLoop(GMainContext* ctx) : ctx_(ctx) {}

  void prepare(std::vector<pollfd>& fds, size_t first, int& timeoutMillis) override {
    gint priority = 0;
    bool ready = g_main_context_prepare(ctx_, &priority);
    priorities_.push_back(priority);
    gint timeout = -1;
    fds.resize(first + 16);
    for (;;) {
      size_t room = fds.size() - first;
      gint n = g_main_context_query(ctx_, priority, &timeout, reinterpret_cast<GPollFD*>(fds.data() + first),
                                    static_cast<gint>(room));
      if (static_cast<size_t>(n) <= room) {
        fds.resize(first + static_cast<size_t>(n));
        break;
      }
      fds.resize(first + static_cast<size_t>(n));
    }
    if (ready) timeout = 0;
    if (timeout >= 0 && (timeoutMillis < 0 || timeout < timeoutMillis)) timeoutMillis = timeout;
  }

  void dispatch(std::vector<pollfd>& fds, size_t first) override {
    gint priority = priorities_.back();
    priorities_.pop_back();
    auto* polled = reinterpret_cast<GPollFD*>(fds.data() + first);
    if (g_main_context_check(ctx_, priority, polled, static_cast<gint>(fds.size() - first))) {
      g_main_context_dispatch(ctx_);
    }
  }

 private:
  GMainContext* ctx_;
  std::vector<gint> priorities_;
};
static_assert(sizeof(GPollFD) == sizeof(pollfd) && offsetof(GPollFD, revents) == offsetof(pollfd, revents),
              "GLib's poll records are the system's");

WebKitWebContext* context = nullptr;

// The folder of the engine's module for the web process: the one the
// environment names, else the one beside this library.
std::string webProcessFolder() {
  if (const char* named = std::getenv(kWebProcessFolderVariable); named && *named) return named;
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&sharedContext), &info) || !info.dli_fname) return webprocess::kModuleFolder;
  std::string self = info.dli_fname;
  size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + webprocess::kModuleFolder;
}

// What kept the engine from starting.
std::string problem;

Engine* cannotStart(std::string why) {
  std::fprintf(stderr, "standin: %s\n", why.c_str());
  problem = std::move(why);
  return nullptr;
}

bool inContainer() {
  return ::access("/.dockerenv", F_OK) == 0 || ::access("/run/.containerenv", F_OK) == 0 ||
         std::getenv("container") != nullptr;
}

// The web process's sandbox cannot start as root in a container, which has
// no user namespaces to give it, and there is no GPU there: the engine runs
// unsandboxed and renders in software. Nowhere else is either changed.
void containerEnvironment() {
  if (::geteuid() != 0 || !inContainer()) return;
  ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 0);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
}

class gtkEngine final : public Engine {
 public:
  std::unique_ptr<Page> newPage(Host* host, const Config& config) override {
    return std::make_unique<GtkPage>(host, config);
  }
  void retire(std::unique_ptr<Page> page, std::unique_ptr<Host> host) override {
    struct retired {
      std::unique_ptr<Page> page;
      std::unique_ptr<Host> host;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) { return G_SOURCE_REMOVE; },
        new retired{std::move(page), std::move(host)},
        [](gpointer data) {
          auto* r = static_cast<retired*>(data);
          r->page.reset();
          delete r;
        });
  }
  SchemePeaks takeSchemePeaks() override { return takeSchemePeaksNow(); }
  MessagePeaks takeMessagePeaks() override { return takeMessagePeaksNow(); }
};

Engine* start() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    return cannotStart(
        "the WebKitGTK page engine needs an X display and DISPLAY is not set "
        "(tests and programs start a private one with testsupport::PrivateXvfb)");
  }
  containerEnvironment();
  // The pages' accessibility is the stand-in's own: GTK need not look for
  // an assistive technologies' bus, which a test machine has none of.
  ::setenv("NO_AT_BRIDGE", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return cannotStart(std::string("GTK cannot open the display ") + display);
  GMainContext* main = g_main_context_default();
  if (!g_main_context_acquire(main)) return cannotStart("GLib's main context belongs to another thread");
  // Without its module in the web process a page could neither tell its
  // host which view and frame a message comes from nor run its own scripts.
  static const std::string module = webProcessFolder();
  std::string library = module + "/libqelo_standin_webprocess.so";
  if (::access(library.c_str(), R_OK) != 0) {
    return cannotStart("the WebKitGTK page engine's web-process module " + library + " is missing");
  }
  mainRunLoop()->setForeignLoop(new glibLoop(main));
  // Nothing of a page outlives the process: no cache, cookies or storage on disk.
  context = webkit_web_context_new_ephemeral();
  // The system's web view keeps the pages it leaves in a back-forward cache,
  // which Back and Forward show again as they were; WebKitGTK keeps one only
  // under this model.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* c, gpointer) {
                     webkit_web_context_set_web_extensions_directory(c, module.c_str());
                   }),
                   nullptr);
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* d, gpointer) { downloadStarted(d); }), nullptr);
  return new gtkEngine();
}

}  // namespace

WebKitWebContext* sharedContext() { return context; }

void useScheme(const std::string& scheme) {
  static std::set<std::string> registered;
  if (!registered.insert(scheme).second) return;
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), [](WebKitURISchemeRequest* r, gpointer) { startSchemeTask(r); }, nullptr, nullptr);
  // A page of the scheme loads its own modules and fetches from its own
  // origin, as a page of a WKWebView's custom scheme does.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context),
                                                               scheme.c_str());
}

}  // namespace standin::engine

extern "C" standin::engine::Engine* qeloStandinWebKitGTK() {
  static standin::engine::Engine* const engine = standin::engine::start();
  return engine;
}

extern "C" const char* qeloStandinWebKitGTKProblem() { return standin::engine::problem.c_str(); }
