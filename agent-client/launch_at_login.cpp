/*
 * Turns start at login on or off by writing or deleting one property list, and reads the setting
 * back from that file. Reader and writer resolve the same file path, and the reader looks for the
 * executable path in the escaped form the writer stored. That executable path comes from a
 * replaceable function, the one piece of state held in memory, guarded by a mutex.
 */
#include "agent-client/launch_at_login.h"

#include <mutex>

#include "base/encoding.h"
#include "base/format.h"
#include "base/fs.h"
#include "base/strings.h"

namespace agentclient {

namespace {

std::mutex& sourceMutex() {
  static std::mutex mu;
  return mu;
}

std::function<std::string()>& executablePathSource() {
  static std::function<std::string()> source;
  return source;
}

// Each failure becomes "", so callers have a single case to test.
std::string platformExecutablePath() {
  auto exe = base::fs::Executable();
  if (!exe.ok() || exe->empty()) return "";
  auto abs = base::fs::Abs(*exe);
  return abs.ok() ? *abs : "";
}

}  // namespace

std::string xmlEscape(std::string_view text) { return base::EscapeXMLText(text); }

void setExecutablePathSource(std::function<std::string()> source) {
  std::lock_guard lock(sourceMutex());
  executablePathSource() = std::move(source);
}

std::string currentExecutablePath() {
  // Copied under the lock but called after its release, so a source may itself call
  // setExecutablePathSource without deadlocking.
  std::function<std::string()> source;
  {
    std::lock_guard lock(sourceMutex());
    source = executablePathSource();
  }
  return source ? source() : platformExecutablePath();
}

base::Result<std::string> darwinLaunchAgentPath() {
  auto home = base::fs::UserHomeDir();
  if (!home.ok()) return home.error();
  return base::fs::Join(*home, "Library", "LaunchAgents", std::string(appBundleIdentifier) + ".plist");
}

std::string darwinLaunchAgentPlist(const std::string& executablePath) {
  return base::Sprintf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>%s</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>%s</string>\n"
      "    <string>%s</string>\n"
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "</dict>\n"
      "</plist>\n",
      xmlEscape(appBundleIdentifier), xmlEscape(executablePath), xmlEscape("--background"));
}

base::Result<bool> launchAtLoginEnabledDarwin() {
  auto path = darwinLaunchAgentPath();
  if (!path.ok()) return path.error();
  auto text = base::fs::ReadFile(*path);
  if (!text.ok()) {
    // Only a missing file means off; other read failures reach the caller.
    if (base::Is(text.error(), base::fs::ErrNotExist)) return false;
    return text.error();
  }
  std::string exe = currentExecutablePath();
  if (exe.empty()) return true;
  // Escaped before the search because "/opt/R&D/x" is stored as "/opt/R&amp;D/x" and the raw path
  // would not match.
  return base::Contains(*text, xmlEscape(exe));
}

base::Error setLaunchAtLoginEnabledDarwin(bool enabled) {
  auto path = darwinLaunchAgentPath();
  if (!path.ok()) return path.error();
  if (!enabled) {
    base::Error err = base::fs::Remove(*path);
    // Turning off twice succeeds, since the file is already gone.
    if (err && !base::Is(err, base::fs::ErrNotExist)) return err;
    return {};
  }
  std::string exe = currentExecutablePath();
  // Checked before the folder is created, so this failure leaves the disk unchanged.
  if (exe.empty()) return base::NewError("current executable path is unavailable");
  if (base::Error err = base::fs::MkdirAll(base::fs::Dir(*path), 0755)) return err;
  return base::fs::WriteFile(*path, darwinLaunchAgentPlist(exe), 0644);
}

}  // namespace agentclient
