/*
 * Keeps the state the window draws and carries it to and from the appService. User actions start a
 * background task that calls the service and hands its outcome to the update callback, and the
 * fields are changed in that posted closure, not on the task. Events from the service come in
 * through receive. The busy flag admits one action at a time, while updating marks a self-update
 * from its start until an event ends it. Tasks hold the object through shared_from_this, so it
 * must be owned by a shared_ptr, as newNativeUI arranges.
 */
#include "agent-client/native_ui.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "agent-client/app_paths.h"
#include "agent-client/native_guard.h"
#include "agent-client/selfupdate.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/timer.h"
#include "base/url.h"

namespace agentclient {

namespace {

// The language is kept in a file of its own in the config file's directory; if that path cannot be
// found, the error is passed on.
base::Result<std::string> languageFilePath() {
  auto config = configFilePath();
  if (!config.ok()) return config.error();
  return base::fs::Join(base::fs::Dir(*config), std::string(kLanguageFileName));
}

}  // namespace

// Falls back to English on a missing path, a failed read or unknown content. The comparison is
// exact, so the file must hold the bare value with no newline, which is how changeLanguage writes
// it.
std::string readLanguageFile() {
  auto path = languageFilePath();
  if (!path.ok()) return std::string(kLanguageEnglish);
  auto data = base::fs::ReadFile(*path);
  if (data.ok() && *data == kLanguageChinese) return std::string(kLanguageChinese);
  return std::string(kLanguageEnglish);
}

nativeUI::nativeUI(std::shared_ptr<appService> service, bool previewMode)
    : agent(std::move(service)),
      preview(previewMode),
      update([](std::function<void()> fn) { fn(); }),
      clipboard([](const std::string&) {}),
      openURL([](const std::string&) {}),
      page("dashboard"),
      language(kLanguageEnglish),
      queryPrinterDetails(agentcore::QueryZebraPrinterDetails) {
  if (!agent) base::Panic("agentclient: newNativeUI needs a service");
  if (!preview) language = readLanguageFile();
  status = agent->GetStatus();
  logs = agent->GetLogs();
  // A preview builds its config from the service's server and hostname and does not call
  // GetConfig, and its language stays English because the language file is not read.
  if (preview) {
    config = AgentConfig{.Server = agent->server(),
                         .Hostname = agent->hostname(),
                         .AuthMode = std::string(kAuthModeAPIKey),
                         .PrintEngineStatus = std::string(kPreviewPrintEngineStatus),
                         .Version = std::string(appVersion)};
  } else {
    config = agent->GetConfig();
  }
  loadForm();
  if (!status.Configured) page = "setup";
}

std::shared_ptr<nativeUI> newNativeUI(std::shared_ptr<appService> service, bool preview) {
  return std::shared_ptr<nativeUI>(new nativeUI(std::move(service), preview));
}

// Leaves apiKey and password alone; they come from typing and are not filled from the config.
void nativeUI::loadForm() {
  server = config.Server;
  hostname = config.Hostname;
  authMode = config.AuthMode.empty() ? std::string(kAuthModeAPIKey) : config.AuthMode;
  email = config.Email;
}

std::string nativeUI::tr(std::string_view en, std::string_view zh) const {
  return std::string(language == kLanguageChinese ? zh : en);
}

void nativeUI::copyText(const std::string& text) {
  clipboard(text);
  message = tr("Copied to clipboard.", "已复制到剪贴板。");
}

// The pointer form of any_cast gives null for a payload of another type, so a mismatched event is
// dropped without an exception.
void nativeUI::receive(const std::string& name, const std::any& payload) {
  if (name == kEventLog) {
    if (const auto* entry = std::any_cast<LogEntry>(&payload)) {
      logs.push_back(*entry);
      // Drops from the front, so the newest kMaxWindowLogs entries stay; one entry over the limit
      // removes just the oldest.
      if (logs.size() > kMaxWindowLogs) logs.erase(logs.begin(), logs.end() - kMaxWindowLogs);
    }
  } else if (name == kEventStatus) {
    if (const auto* s = std::any_cast<StatusUpdate>(&payload)) {
      status = *s;
      // Goes one way: losing the configuration brings up setup, but a configured status does not
      // take the user off the page they are on.
      if (!status.Configured) page = "setup";
    }
  } else if (name == kEventSelfUpdate) {
    if (const auto* event = std::any_cast<updateEvent>(&payload)) receiveSelfUpdate(*event);
  }
}

// A progress of -1 means the fraction is unknown. The phases "current" and "error" end the update
// by clearing updating; "ready" keeps it set, because the restart is still to come.
void nativeUI::receiveSelfUpdate(const updateEvent& event) {
  if (event.Phase == "checking") {
    updateProgress = -1;
    updateMessage = tr("Checking for updates…", "正在检查更新…");
  } else if (event.Phase == "downloading") {
    updateProgress = -1;
    // Without a total there is nothing to divide by, so the text has no percentage. With 50 of 200
    // written, progress is 0.25 and the text ends in 25%.
    if (event.Total > 0) {
      double written = double(event.Written), total = double(event.Total);
      updateProgress = std::clamp(written / total, 0.0, 1.0);
      updateMessage = base::Sprintf("%s %.0f%%", tr("Downloading", "下载中"), written * 100 / total);
    } else {
      updateMessage = tr("Downloading update…", "正在下载更新…");
    }
  } else if (event.Phase == "ready") {
    updateMessage = tr("Update verified. Restarting…", "更新校验完成，正在重启…");
  } else if (event.Phase == "current") {
    updating = false;
    updateMessage = tr("You're up to date.", "已是最新版本。");
  } else if (event.Phase == "error") {
    updating = false;
    errorMessage = event.Message;
    updateMessage.clear();
  }
}

// Common path of the actions that change something: refuse while busy, clear the old messages,
// then call act on a task. In preview it reports that nothing was changed and act is not called.
void nativeUI::run(action act) {
  if (busy) return;
  message.clear();
  errorMessage.clear();
  if (preview) {
    message = tr("Preview — no device or account was changed.", "预览模式：未更改设备或账户。");
    return;
  }
  busy = true;
  // self keeps the object alive until the posted closure has run, even if the window lets go of it
  // first.
  base::Go([self = shared_from_this(), post = update, act = std::move(act)] {
    base::Error err = guarded(act);
    post([self, err] {
      self->busy = false;
      // Read here, not on the task: a status event queued meanwhile is older
      // than this moment and must not be overwritten by an older read.
      self->config = self->agent->GetConfig();
      self->status = self->agent->GetStatus();
      if (err) {
        self->errorMessage = err.Text();
      } else {
        self->message = self->tr("Saved.", "已保存。");
      }
    });
  });
}

void nativeUI::restart() {
  // RestartAgent reports no result, so an empty error is returned to count as success.
  run([service = agent] {
    service->RestartAgent();
    return base::Error();
  });
}

void nativeUI::connect() {
  if (base::Error err = validateNativeSetup(server, authMode, apiKey, email, password)) {
    errorMessage = err.Text();
    return;
  }
  // Everything is captured by value, because the secrets are cleared from the form below while the
  // task may still be using them.
  run([service = agent, server = server, authMode = authMode, apiKey = apiKey, email = email,
       password = password, hostname = hostname] {
    return service->ConfigureAuth(server, authMode, apiKey, email, password, hostname);
  });
  // A preview sent nothing, so it stays on the form with the typed values kept.
  if (preview) return;
  apiKey.clear();
  password.clear();
  page = "dashboard";
}

// Saves the current value of language, so the caller sets that first. If the write fails, the
// window keeps the chosen language and shows the error.
void nativeUI::changeLanguage() {
  if (preview) return;
  auto path = languageFilePath();
  if (!path.ok()) return;
  // A failure here shows as the write's error below.
  (void)base::fs::MkdirAll(base::fs::Dir(*path), kAppDirMode);
  if (base::Error err = base::fs::WriteFile(*path, language, 0600)) errorMessage = err.Text();
}

// Does not go through run(), which would report "Saved." and read config and status again. On
// failure the previous updateResult stays in place.
void nativeUI::checkUpdates() {
  if (busy || updating) return;
  errorMessage.clear();
  updateMessage.clear();
  if (preview) {
    updateMessage = tr("Preview — update check is disabled.", "预览模式：不检查线上更新。");
    return;
  }
  busy = true;
  base::Go([self = shared_from_this(), post = update] {
    auto result = guarded([&] { return self->agent->CheckForUpdates(); });
    post([self, result = std::move(result)] {
      self->busy = false;
      if (!result.ok()) {
        self->errorMessage = result.error().Text();
        return;
      }
      self->updateResult = *result;
      self->updateMessage = result->UpdateAvailable
                                ? self->tr("New version available: ", "发现新版本：") + result->LatestVersion
                                : self->tr("You're up to date.", "已是最新版本。");
    });
  });
}

void nativeUI::installUpdate() {
  if (updating || preview) return;
  if (base::Error err = guarded([&] { return agent->StartSelfUpdate(); })) {
    errorMessage = err.Text();
    return;
  }
  // Set after the start has succeeded, so a refused start leaves the button usable; from here a
  // "current" or "error" event has to clear it.
  updating = true;
  updateProgress = -1;
  updateMessage = tr("Preparing update…", "正在准备更新…");
}

void nativeUI::startUpdateChecks(const base::Context& ctx) {
  base::Go([self = shared_from_this(), post = update, t = timings, ctx] {
    base::Timer timer = base::NewTimer(t.firstUpdateCheck);
    for (;;) {
      // Select returns the index of the ready entry, so 0 is the cancelled context and anything
      // else is the timer.
      if (base::Select({base::Recv(ctx.Done()), base::Recv(timer)}) == 0) {
        timer.Stop();
        return;
      }
      auto result = guarded([&] { return self->agent->CheckForUpdates(); });
      // A failed background check is not shown to the user; the loop just tries again after the
      // next interval.
      if (result.ok()) {
        post([self, found = *result] {
          // Tested when the closure runs, not when the check began, so a result that arrives
          // during an install does not change the version on show.
          if (!self->updating) self->updateResult = found;
        });
      }
      // Started again after the check returns, so a slow check delays the next one and two do not
      // overlap.
      timer.Reset(t.updateCheckInterval);
    }
  });
}

bool isLoopbackHost(std::string_view host) {
  if (base::EqualFold(host, "localhost")) return true;
  std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The order decides which message the user sees: address first, then encryption, then credentials.
// An empty error means the form may be sent.
base::Error validateNativeSetup(const std::string& server, const std::string& authMode,
                                const std::string& apiKey, const std::string& email,
                                const std::string& password) {
  auto u = base::ParseUrl(base::TrimSpace(server));
  if (!u.ok() || u->Host.empty() || (u->Scheme != "http" && u->Scheme != "https")) {
    return base::NewError("Enter a valid HTTP or HTTPS server URL / 请输入有效的服务器地址");
  }
  // The key or password travels to this server; in clear only within the machine.
  if (u->Scheme == "http" && !isLoopbackHost(u->Hostname())) {
    return base::NewError("Use an HTTPS server URL / 请使用 HTTPS 服务器地址");
  }
  if (authMode == kAuthModeAPIKey && base::TrimSpace(apiKey).empty()) {
    return base::NewError("API key is required / 请输入 API Key");
  }
  // The email is trimmed before the test but the password is not, since spaces can be part of a
  // password.
  if (authMode == kAuthModePassword && (base::TrimSpace(email).empty() || password.empty())) {
    return base::NewError("Email and password are required / 请输入邮箱和密码");
  }
  return {};
}

}  // namespace agentclient
