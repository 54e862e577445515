// The service's configuration: environment, "config.json", defaults, and the
// rules that normalise settings.
#include <cstdlib>
#include <string_view>

#include "agent-client/app.h"
#include "agent-client/app_paths.h"
#include "agent-client/launch_at_login.h"
#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/cloud_api.h"

namespace agentclient {

namespace {

// A variable's value and whether it is set (present with a non-empty value;
// blanks count as set).
struct envValue {
  std::string value;
  // Kept apart from the value because a blank variable still blocks "config.json". With
  // ORVANTA_HOSTNAME=" ", the file's host name is ignored and the computer's own name is used.
  bool set = false;
};

envValue lookupEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return {};
  return {v, true};
}

// The raw value, or fallback when the value is blank.
std::string orDefault(const std::string& value, std::string_view fallback) {
  return base::TrimSpace(value).empty() ? std::string(fallback) : value;
}

}  // namespace

// Any other word, or an unset variable, gives {false, false}. The second member lets NewApp tell
// "off", which overrides the file, from no answer, which leaves the choice to it.
switchValue getenvBoolValue(const char* name) {
  const char* v = std::getenv(name);
  std::string word = base::ToLower(base::TrimSpace(v ? v : ""));
  if (word == "1" || word == "true" || word == "yes" || word == "on") return {true, true};
  if (word == "0" || word == "false" || word == "no" || word == "off") return {false, true};
  return {};
}

std::string normalizeAgentServer(std::string_view server) {
  return base::TrimRight(base::TrimSpace(server), "/");
}

// Only "password" is taken at its word. Any other mode is decided by what is held: a key gives
// "api_key", an e-mail alone gives "password", and neither gives "api_key". So "api_key" with just
// an e-mail turns into "password".
std::string normalizeAuthMode(std::string_view mode, std::string_view apiKey, std::string_view email) {
  if (base::TrimSpace(mode) == kAuthModePassword) return std::string(kAuthModePassword);
  if (!base::TrimSpace(apiKey).empty()) return std::string(kAuthModeAPIKey);
  if (!base::TrimSpace(email).empty()) return std::string(kAuthModePassword);
  return std::string(kAuthModeAPIKey);
}

// The password is not trimmed, since blanks may be part of it; a key or e-mail of blanks counts as
// missing.
bool hasAgentAuth(std::string_view apiKey, std::string_view email, std::string_view password) {
  if (!base::TrimSpace(apiKey).empty()) return true;
  return !base::TrimSpace(email).empty() && !password.empty();
}

// An empty result means local printing is off; when it is on, a blank address becomes the default
// one, so the result is never empty.
std::string enabledLocalPrintAddr(bool enabled, std::string_view addr) {
  if (!enabled) return "";
  std::string trimmed = base::TrimSpace(addr);
  return trimmed.empty() ? std::string(kDefaultLocalPrintAddr) : trimmed;
}

// Falls back to "." when the working directory cannot be read, so the result is never blank.
std::string defaultVirtualFilePrinterDir() {
  auto wd = base::fs::Getwd();
  if (!wd.ok() || base::TrimSpace(*wd).empty()) return ".";
  return *wd;
}

// Blank input stays empty instead of becoming the working directory, so that NewApp can still see
// that no folder was chosen. If no absolute path can be made, the trimmed text is kept.
std::string normalizeVirtualFilePrinterDir(std::string_view dir) {
  std::string trimmed = base::TrimSpace(dir);
  if (trimmed.empty()) return "";
  auto abs = base::fs::Abs(trimmed);
  return abs.ok() ? *abs : trimmed;
}

// Copies every setting except the password, which has no field to go to.
persistedConfig agentSettings::persisted() const {
  return {.Server = server,
          .APIKey = apiKey,
          .AuthMode = authMode,
          .Email = email,
          .Hostname = hostname,
          .ComputerUID = computerUID,
          .LocalPrintEnabled = localPrintEnabled,
          .LocalPrintAddr = localPrintAddr,
          .VirtualFilePrinterEnabled = virtualFilePrinterEnabled,
          .VirtualFilePrinterDir = virtualFilePrinterDir};
}

base::Result<std::string> configFilePath() {
  auto dir = appDataDir();
  if (!dir.ok()) return dir.error();
  return base::fs::Join(*dir, "config.json");
}

base::Result<std::string> jobLedgerPath(std::string_view server) {
  auto dir = appDataDir();
  if (!dir.ok()) return dir.error();
  // Normalising first keeps one ledger per server: an address typed with and without a trailing
  // slash must not lead to two files, or a printed job would look new.
  std::string normal = normalizeAgentServer(server);
  if (normal.empty()) normal = agentcore::kDefaultServer;
  return base::fs::Join(*dir, agentcore::stableID("job-ledger", normal));
}

base::Result<std::string> cupsWithdrawalsPath() {
  auto dir = appDataDir();
  if (!dir.ok()) return dir.error();
  return base::fs::Join(*dir, "cups-withdrawals");
}

base::Result<persistedConfig> loadPersistedConfig() {
  auto path = configFilePath();
  if (!path.ok()) return path.error();
  // A missing file is an error here too; NewApp then simply goes on with the environment and the
  // defaults.
  auto data = base::fs::ReadFile(*path);
  if (!data.ok()) return data.error();
  persistedConfig cfg;
  // Decoding may fail with some fields already filled; returning the error drops them all.
  if (base::Error err = base::json::Unmarshal(*data, cfg)) return err;
  return cfg;
}

base::Error savePersistedConfig(const persistedConfig& cfg) {
  auto path = configFilePath();
  if (!path.ok()) return path.error();
  // The file holds the API key or the sign-in token: keep the folder and the
  // file to their owner, also when an older version made them readable.
  std::string dir = base::fs::Dir(*path);
  if (base::Error err = base::fs::MkdirAll(dir, kAppDirMode)) return err;
  // MkdirAll gives its mode only to folders it creates, so an existing folder needs this step.
  if (base::Error err = base::fs::Chmod(dir, kAppDirMode)) return err;
  // The text is complete before the file is touched, so a failure here leaves the old settings in
  // place.
  auto text = base::json::MarshalIndent(cfg);
  if (!text.ok()) return text.error();
  return base::fs::ReplaceFile(*path, *text);
}

// The environment wins over "config.json", which wins over the defaults. Nothing is saved or
// started here; that waits for Startup or a settings change.
std::shared_ptr<App> NewApp() {
  // 1. The environment.
  envValue server = lookupEnv("ORVANTA_SERVER");
  envValue apiKey = lookupEnv("ORVANTA_API_KEY");
  envValue email = lookupEnv("ORVANTA_EMAIL");
  envValue password = lookupEnv("ORVANTA_PASSWORD");
  envValue hostname = lookupEnv("ORVANTA_HOSTNAME");
  envValue computerUID = lookupEnv("ORVANTA_COMPUTER_UID");
  // The second name counts only when the first is absent or empty; a first one of blanks still
  // hides it.
  if (!computerUID.set) computerUID = lookupEnv("ORVANTA_COMPUTER_ID");
  envValue localPrintAddr = lookupEnv("ORVANTA_LOCAL_PRINT_ADDR");
  switchValue localPrint = getenvBoolValue("ORVANTA_LOCAL_PRINT_ENABLED");
  switchValue filePrinter = getenvBoolValue("ORVANTA_VIRTUAL_FILE_PRINTER_ENABLED");
  envValue filePrinterDir = lookupEnv("ORVANTA_VIRTUAL_FILE_PRINTER_DIR");

  agentSettings s;
  s.server = orDefault(server.value, agentcore::kDefaultServer);
  s.apiKey = base::TrimSpace(apiKey.value);
  s.email = base::ToLower(base::TrimSpace(email.value));
  s.password = password.value;
  s.hostname = base::TrimSpace(hostname.value).empty() ? agentcore::LocalHostname() : hostname.value;
  s.computerUID = base::TrimSpace(computerUID.value);
  s.localPrintAddr = orDefault(localPrintAddr.value, kDefaultLocalPrintAddr);
  s.localPrintEnabled = localPrint.value;
  s.virtualFilePrinterEnabled = filePrinter.value;
  // Stays empty when the variable is unset or blank; the file or, at the end, the default fills
  // it.
  s.virtualFilePrinterDir = normalizeVirtualFilePrinterDir(filePrinterDir.value);

  // 2. The sign-in mode the environment implies.
  s.authMode = std::string(!s.email.empty() && s.apiKey.empty() ? kAuthModePassword : kAuthModeAPIKey);

  // 3. "config.json" fills what the environment left unset.
  if (auto file = loadPersistedConfig(); file.ok()) {
    // A blank value in the file is skipped, so an empty "hostname" there does not wipe the name
    // found above.
    auto merge = [](std::string& field, const envValue& env, const std::string& fileValue) {
      std::string trimmed = base::TrimSpace(fileValue);
      if (!env.set && !trimmed.empty()) field = trimmed;
    };
    merge(s.server, server, file->Server);
    merge(s.apiKey, apiKey, file->APIKey);
    merge(s.email, email, base::ToLower(file->Email));
    merge(s.hostname, hostname, file->Hostname);
    merge(s.computerUID, computerUID, file->ComputerUID);
    merge(s.localPrintAddr, localPrintAddr, file->LocalPrintAddr);
    if (!base::TrimSpace(file->AuthMode).empty()) {
      // Must follow the merges, because the mode depends on the key and e-mail that won, whether
      // they came from the environment or the file.
      s.authMode = normalizeAuthMode(file->AuthMode, s.apiKey, s.email);
    }
    // Tests recognised rather than value: "off" in the environment beats true in the file, while a
    // word such as "maybe" leaves the file's choice.
    if (!localPrint.recognised) s.localPrintEnabled = file->LocalPrintEnabled;
    if (!filePrinter.recognised) s.virtualFilePrinterEnabled = file->VirtualFilePrinterEnabled;
    if (!filePrinterDir.set && !base::TrimSpace(file->VirtualFilePrinterDir).empty()) {
      s.virtualFilePrinterDir = normalizeVirtualFilePrinterDir(file->VirtualFilePrinterDir);
    }
  }

  // 4 and 5. Defaults that depend on the merged values.
  if (s.virtualFilePrinterDir.empty()) s.virtualFilePrinterDir = defaultVirtualFilePrinterDir();
  // Derived only after the merge, since the file may have replaced the host name the identifier is
  // made from.
  if (s.computerUID.empty()) s.computerUID = agentcore::DeriveComputerID(s.hostname);

  // 6 and 7. The first status; no computer identifier until the agent reports one.
  StatusUpdate status{
      .Configured = hasAgentAuth(s.apiKey, s.email, s.password),
      .Hostname = s.hostname,
      .LocalPrintEnabled = s.localPrintEnabled,
      .LocalPrintAddr = s.localPrintAddr,
      .LaunchAtLoginEnabled = launchAtLoginEnabledDarwin().value_or(false),
      .VirtualFilePrinterEnabled = s.virtualFilePrinterEnabled,
      .VirtualFilePrinterDir = s.virtualFilePrinterDir,
      .PrintEngineStatus = std::string(kPrintEngineStatusOK),
      .PrintEngineMessage = std::string(kPrintEngineMessageDefault),
  };
  // The status was copied from the settings above, so they can be moved only now. A shared_ptr
  // must own the service from the start, because agent runs keep it alive through one.
  return std::make_shared<App>(std::move(s), std::move(status));
}

}  // namespace agentclient
