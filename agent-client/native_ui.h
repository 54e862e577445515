// The controller of the agent's window: one record with everything the window
// shows and everything the user has typed, and the operations that change it.
// Start-up makes it once, before the window exists; the window's view reads it
// on every frame and the pages' controls call its operations.
//
//   auto ui = agentclient::newNativeUI(app, preview);
//   ui->update = [window](std::function<void()> fn) { window->Update(std::move(fn)); };
//   app->setEventSink([ui](const std::string& name, const std::any& payload) {
//     ui->update([ui, name, payload] { ui->receive(name, payload); });
//   });
//   ui->startUpdateChecks(appCtx);
//
// Every field belongs to the UI thread. Work that may block runs on a task
// that only calls the service and hands one function back through `update`,
// which runs it on the UI thread; the tasks keep the controller alive through
// the shared_ptr that newNativeUI returns. Widgets bind to its fields, so it
// never moves.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-client/app.h"
#include "agent-client/selfupdate.h"
#include "agent-client/updates.h"
#include "base/context.h"
#include "base/errors.h"
#include "base/time.h"
#include "pkg/agentcore/zebra_details.h"
#include "qelo/ui/list.h"
#include "qelo/ui/scroll.h"
#include "qelo/ui/theme.h"

namespace ui {
class Context;
struct Element;
}

namespace agentclient {

inline constexpr std::string_view kLanguageEnglish = "English";
inline constexpr std::string_view kLanguageChinese = "简体中文";
// Beside "config.json"; holds the language name, no line break.
inline constexpr std::string_view kLanguageFileName = "ui-language";
// The window keeps at most this many log entries, the newest.
inline constexpr size_t kMaxWindowLogs = 200;

// The delays of the periodic update check; tests shrink them.
struct nativeUITimings {
  base::Duration firstUpdateCheck = 30 * base::Second;
  base::Duration updateCheckInterval = 6 * base::Hour;
};

using detailsQuery = std::function<base::Result<agentcore::ZebraDetails>(const std::string& printerName)>;

class nativeUI : public std::enable_shared_from_this<nativeUI> {
 public:
  using action = std::function<base::Error()>;

  nativeUI(const nativeUI&) = delete;
  nativeUI& operator=(const nativeUI&) = delete;

  ui::ListState printerTable;
  ui::ListState jobTable;
  ui::ListState logTable;
  const std::shared_ptr<appService> agent;
  const bool preview;
  // Runs a function on the UI thread, then redraws. Until start-up wires the
  // window it runs the function at once.
  std::function<void(std::function<void()>)> update;
  std::function<void(const std::string&)> clipboard;
  std::function<void(const std::string&)> openURL;
  std::string page;  // "setup", "dashboard", "printers", "jobs", "logs" or "settings"
  std::string language;  // "English" or "简体中文"
  StatusUpdate status;
  AgentConfig config;
  std::vector<LogEntry> logs;
  // The setup form.
  std::string server;
  std::string hostname;
  std::string authMode;
  std::string apiKey;
  std::string email;
  std::string password;
  bool busy = false;
  std::string message;
  std::string errorMessage;
  std::optional<UpdateCheckResult> updateResult;
  bool updating = false;
  std::string updateMessage;
  std::string detailsName;
  std::string detailsText;
  std::string logFilter;
  std::string printerFilter;
  std::string jobFilter;
  double updateProgress = 0;  // 0 to 1; -1 while the size is unknown

  // Read when startUpdateChecks is called.
  nativeUITimings timings;
  // How a label printer's details are read; blocks on the network.
  detailsQuery queryPrinterDetails;

  // The window's content: the shell and the page that `page` names. Built
  // on the UI thread once per pass.
  void view(ui::Context& c);

  // The shell around the pages (native_design.cpp).
  void sidebar(ui::Context& c);
  std::string pageTitle() const;
  std::string pageSubtitle() const;
  ui::Element connectionBadge(ui::Context& c);

  // The setup page (native_settings.cpp).
  void setupView(ui::Context& c);
  void serverFields(ui::Context& c);
  // The server region's segmented control, also on the settings page.
  void regionControl(ui::Context& c);
  void field(ui::Context& c, const std::string& id, const std::string& label, std::string* value, bool secret);

  // A service event ("status", "log", "self-update"); others are ignored.
  void receive(const std::string& name, const std::any& payload);
  // Runs act on a task unless another runs; "Saved." or the error follows.
  void run(action act);
  void restart();
  // Validates the setup form and signs in with it.
  void connect();
  // Saves `language`, which the caller has already set.
  void changeLanguage();
  void checkUpdates();
  void installUpdate();
  // The periodic update check; ends with ctx.
  void startUpdateChecks(const base::Context& ctx);
  void copyText(const std::string& text);
  // The Simplified Chinese text when `language` is "简体中文", else the English.
  std::string tr(std::string_view en, std::string_view zh) const;
  void loadForm();

  // The list pages (native_lists.cpp). The filtered lists are fresh copies:
  // printers and jobs in stored order, the log newest first.
  std::vector<PrinterInfo> filteredPrinters() const;
  std::vector<agentcore::RecentJob> filteredJobs() const;
  std::vector<LogEntry> filteredLogs() const;
  // Reads the named printer's details on a task unless an action runs; the
  // panel opens with them, or the error shows.
  void loadDetails(const std::string& name);
  // The search row above a list page's table; typing and "Reset" bring the
  // table back to its first row.
  void listSearch(ui::Context& c, const std::string& id, const std::string& placeholder, std::string* filter,
                  ui::ListState* table, size_t shown, size_t total);
  // The panel in place of an empty table; kind is "printers", "jobs" or "logs".
  void listEmpty(ui::Context& c, const std::string& kind, size_t total, std::string* filter);

  // The pages the shell shows under `page`.
  void dashboardView(ui::Context& c);  // native_design.cpp
  void metric(ui::Context& c, std::string_view title, const std::string& value, std::string_view icon,
              std::string_view caption);
  void detailRow(ui::Context& c, std::string_view label, const std::string& value);
  void printersView(ui::Context& c);  // native_lists.cpp
  void jobsView(ui::Context& c);
  void jobRow(ui::Context& c, const agentcore::RecentJob& job);
  void logsView(ui::Context& c);
  void settingsView(ui::Context& c);  // native_settings.cpp
  // The settings page's parts: the region control, server input and Save;
  // the three background-service switches; the update areas below the
  // version row.
  void serverSection(ui::Context& c);
  void serviceSwitches(ui::Context& c);
  void updateAreas(ui::Context& c);
  // Save: checks the typed server, then hands it to the service.
  void saveServer();
  // Forgets the sign-in in the background and shows setup at once.
  void signOut();

 private:
  friend std::shared_ptr<nativeUI> newNativeUI(std::shared_ptr<appService> service, bool preview);
  nativeUI(std::shared_ptr<appService> service, bool preview);
  void receiveSelfUpdate(const updateEvent& event);
  void shellHeader(ui::Context& c);
  void shellNotices(ui::Context& c);
  void pageBody(ui::Context& c);

  // The pass's agent theme: the build context points at it until the next
  // pass derives it again.
  ui::Theme shellTheme_;
  // The header's breadcrumb, joined in every pass into the same storage.
  std::string breadcrumb_;
  // Where each scrolling page's body was scrolled to, by page name.
  std::map<std::string, ui::ScrollState, std::less<>> pageScrolls_;
  // The region (setup and settings pages) and sign-in mode indexes, derived
  // every pass.
  int64_t regionIndex_ = 0;
  int64_t authModeIndex_ = 0;
  // The compact theme the list pages build their tables in, kept for the
  // pass like shellTheme_.
  ui::Theme tableTheme_;

  // Page state kept across passes: dashboard (native_design.cpp).
  // The latest-activity rows as jobRow (native_lists.cpp) last made them,
  // each with the job and the language it was made for: a steady frame
  // makes no strings. A finish time keeps the zone it was first shown in.
  struct keptJobRow {
    agentcore::RecentJob job;
    std::string language;
    std::string printer, jobID, finished, message, reason, result, copies;
    ui::Color ui::Theme::*resultColor = nullptr;
  };
  std::vector<keptJobRow> keptJobRows_;

  // Page state kept across passes: printers, jobs and log (native_lists.cpp).
  // The rows each table shows in this pass: the table builds some rows
  // late, during layout, after the page's view has returned.
  std::vector<PrinterInfo> printerRows_;
  std::vector<LogEntry> logRows_;
  void printerCell(ui::Context& c, const PrinterInfo& printer, int64_t col);
  void detailsPanel(ui::Context& c);
  void logCell(ui::Context& c, const LogEntry& entry, int64_t col);
  // The jobs the jobs table shows this pass; its rows may be built during
  // layout, after jobsView has returned.
  std::vector<agentcore::RecentJob> shownJobs_;

  // Page state kept across passes: settings (native_settings.cpp).
  // The switches' values, copied from the controller in every pass; a
  // switch writes its new value here, where its change handler reads it.
  bool loginSwitch_ = false;
  bool localSwitch_ = false;
  bool virtualSwitch_ = false;
};

// Made once, by start-up; service is never null.
std::shared_ptr<nativeUI> newNativeUI(std::shared_ptr<appService> service, bool preview);

// The setup form's checks, first failure first. The texts carry both
// languages and are shown as they are.
base::Error validateNativeSetup(const std::string& server, const std::string& authMode,
                                const std::string& apiKey, const std::string& email,
                                const std::string& password);

// 127.0.0.0/8, ::1 or "localhost": where plain http sends nothing off the
// machine.
bool isLoopbackHost(std::string_view host);

// The interface language stored beside "config.json"; "English" when the file
// is missing, unreadable or holds anything but exactly "简体中文".
std::string readLanguageFile();

}  // namespace agentclient
