#include "agent-client/main.h"

#include <any>
#include <memory>
#include <optional>
#include <utility>

#include "agent-client/app.h"
#include "agent-client/diagnostics.h"
#include "agent-client/install_darwin.h"
#include "agent-client/native_images.h"
#include "agent-client/native_ui.h"
#include "agent-client/selfupdate.h"
#include "agent-client/tray_icon.h"
#include "agent-client/window_lifecycle.h"
#include "base/context.h"
#include "base/log.h"
#include "qelo/app.h"
#include "qelo/clipboard.h"
#include "qelo/dialog.h"
#include "qelo/menu.h"
#include "qelo/modules.h"
#include "qelo/tray.h"
#include "qelo/ui/builder.h"
#include "qelo/window.h"

namespace agentclient {

namespace {

constexpr std::string_view kInstallAdvice =
    "Please move Orvanta to Applications and open it again.\n请将 Orvanta 移至“应用程序”后重新打开。\n\n";

// What start-up keeps for its listeners and its ready hook.
struct startup {
  std::vector<std::string> args;
  bool preview = false;
  std::shared_ptr<App> app;
  std::shared_ptr<nativeUI> ui;
  std::shared_ptr<mainWindowActivator> activator = std::make_shared<mainWindowActivator>();
  base::Context appCtx;
  base::CancelFunc cancelApp;
  windowCloseRule closing;
  std::shared_ptr<qelo::Window> window;
  std::shared_ptr<qelo::Tray> tray;
};

// Runs fn on the window's content (on the main thread, then redraws), while
// the window lives.
void onWindow(const std::weak_ptr<qelo::Window>& weak, std::function<void()> fn) {
  if (auto w = weak.lock()) w->Update(std::move(fn));
}

// The menu lives in the tray that start-up holds, so its items point at
// start-up plainly: start-up outlives the main loop, the only place clicks
// come from, and a shared pointer here would hold start-up in a cycle.
std::shared_ptr<qelo::Menu> statusMenu(startup* s) {
  std::vector<std::string> labels = statusMenuLabels(s->ui->language);
  std::weak_ptr<qelo::Window> weak = s->window;
  auto item = [](std::string label, std::function<void()> click) {
    return qelo::NewMenuItem({.Label = std::move(label), .Click = [click = std::move(click)](auto&, auto&) { click(); }});
  };
  auto separator = [] { return qelo::NewMenuItem({.Type = "separator"}); };
  // A page picked from the menu is set at once (this runs on the main thread,
  // where the controller lives) and drawn with the next frame.
  auto showPage = [s, weak](const char* page) {
    s->ui->page = page;
    onWindow(weak, [] {});
    s->activator->Show();
  };
  return qelo::NewMenu({
      item(labels[0], [showPage] { showPage("dashboard"); }),
      item(labels[1], [showPage] { showPage("settings"); }),
      separator(),
      // Run through the window's update, so that what run shows at once
      // (busy, or the preview notice) is drawn without waiting for a frame.
      item(labels[3],
           [s, weak] {
             std::shared_ptr<App> app = s->app;
             std::shared_ptr<nativeUI> ui = s->ui;
             onWindow(weak, [ui, app] {
               ui->run([app] {
                 app->RestartAgent();
                 return base::Error();
               });
             });
           }),
      item(labels[4],
           [s, showPage] {
             showPage("settings");
             s->ui->checkUpdates();
           }),
      separator(),
      item(labels[6], [] { qelo::App.Quit(); }),
  });
}

// The ready hook: the window, its wiring, the self-updater, the status-bar
// icon and the agent.
void ready(const std::shared_ptr<startup>& s) {
  std::string title = "Orvanta";
  if (s->preview) title += " · Preview";
  bool hidden = !s->preview && hasArgument(s->args, "--background");
  std::shared_ptr<nativeUI> ui = s->ui;
  s->window = qelo::NewWindow({.Title = title,
                               .Width = 1040,
                               .Height = 760,
                               .MinWidth = 760,
                               .MinHeight = 560,
                               .Hidden = hidden,
                               .Content = ui::View([ui](ui::Context& c) { ui->view(c); })});
  std::weak_ptr<qelo::Window> weak = s->window;

  ui->update = [weak](std::function<void()> fn) { onWindow(weak, std::move(fn)); };
  ui->clipboard = [](const std::string& text) { (void)qelo::Clipboard.WriteText(text); };
  ui->openURL = [](const std::string& url) { (void)qelo::Shell.OpenExternal(url); };

  s->activator->Set([weak] {
    qelo::App.Show();
    if (auto w = weak.lock()) restoreAgentWindow(*w);
  });
  s->window->OnClose(s->closing.listener([weak] {
    if (auto w = weak.lock()) w->Hide();
  }));
  s->app->setEventSink(windowEventSink(weak, ui));

  if (!s->preview) {
    s->app->log("info", "native agent client starting version=" + std::string(appVersion));
    s->app->initSelfUpdater(std::make_shared<qeloClientUpdater>(), [] { qelo::App.Relaunch(); });
  }

  base::Result<std::shared_ptr<qelo::Tray>> tray =
      qelo::NewTray({.Icon = std::vector<uint8_t>(trayIconPNG.begin(), trayIconPNG.end()),
                     .IconIsTemplate = true,
                     .ToolTip = "Orvanta",
                     .Menu = statusMenu(s.get())});
  if (tray.ok()) {
    s->tray = *tray;
    qelo::App.SetActivationPolicy("accessory");
  } else {
    s->app->log("warn", "tray unavailable: " + tray.error().Text());
    s->window->Show();
  }

  if (!s->preview) {
    s->app->Startup(s->appCtx);
    ui->startUpdateChecks(s->appCtx);
  }
}

// Start-up after a failed installation: say so, and quit once the user saw it.
int installFailed(const base::Error& err) {
  appendDiagnosticLog("error", "automatic installation: " + err.Text());
  std::string text = std::string(kInstallAdvice) + err.Text();
  qelo::App.WhenReady([text] {
    (void)qelo::Dialog.Error("Orvanta installation", text);
    qelo::App.Quit();
  });
  (void)qelo::App.Run();
  return 1;
}

int run(const std::vector<std::string>& args, std::optional<ProcessLogging>& logging,
        const std::shared_ptr<startup>& s) {
  prepareNativeImages();
  s->args = args;
  s->preview = previewBuild == "true" || hasArgument(args, "--preview");

  qelo::App.SetName("Orvanta");
  qelo::App.SetVersion(std::string(appVersion));
  // A preview instance takes a lock of its own, so it runs beside a normal one.
  if (s->preview) qelo::App.SetName("Orvanta Preview");

  if (!s->preview) {
    base::Result<bool> installed = installApplication();
    if (!installed.ok()) return installFailed(installed.error());
    if (*installed) return 0;  // the installed copy runs now
  }
  if (!qelo::App.RequestSingleInstanceLock()) return 0;

  if (!s->preview) {
    base::Result<ProcessLogging> opened = setupProcessLogging();
    if (opened.ok()) logging.emplace(std::move(*opened));
    else base::StdLogger().Println(opened.error().Text());
  }

  s->app = s->preview ? newPreviewApp() : NewApp();
  s->ui = newNativeUI(s->app, s->preview);

  std::shared_ptr<mainWindowActivator> activator = s->activator;
  qelo::App.OnSecondInstance([activator](const std::vector<std::string>&, const std::string&) { activator->Show(); });
  qelo::App.OnActivate([activator](bool) { activator->Show(); });
  // The application lives on in the status bar when its window closes.
  qelo::App.OnWindowAllClosed([] {});

  auto [ctx, cancel] = base::WithCancel(base::Background());
  s->appCtx = ctx;
  s->cancelApp = cancel;
  // Before any window is asked to close: the close listener lets the main
  // window go only once this has run.
  std::shared_ptr<App> app = s->app;
  windowCloseRule closing = s->closing;
  qelo::App.OnBeforeQuit([closing, cancel, app](qelo::QuitEvent&) {
    closing.markQuitting();
    cancel();
    app->cancelAgentLoop();
  });
  qelo::App.WhenReady([s] { ready(s); });

  if (base::Error err = qelo::App.Run()) base::StdLogger().Println(err.Text());
  return 0;
}

}  // namespace

EventSink windowEventSink(std::weak_ptr<qelo::Window> window, std::shared_ptr<nativeUI> ui) {
  return [window = std::move(window), ui = std::move(ui)](const std::string& name, const std::any& payload) {
    onWindow(window, [ui, name, payload] { ui->receive(name, payload); });
  };
}

std::vector<std::string> statusMenuLabels(std::string_view language) {
  if (language == kLanguageChinese) return {"概览", "设置", "", "重启 Agent", "检查更新", "", "退出"};
  return {"Dashboard", "Settings", "", "Restart Agent", "Check for Updates", "", "Quit"};
}

int Main(const std::vector<std::string>& args) {
  auto s = std::make_shared<startup>();
  std::optional<ProcessLogging> logging;
  // On every way out: the application's context ends, then the log closes.
  struct atEnd {
    std::shared_ptr<startup>& s;
    std::optional<ProcessLogging>& logging;
    ~atEnd() {
      if (s->cancelApp) s->cancelApp();
      logging.reset();
    }
  } end{s, logging};
  try {
    return run(args, logging, s);
  } catch (...) {
    logPanicAndRethrow("main");
  }
}

}  // namespace agentclient
