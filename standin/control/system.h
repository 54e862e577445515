// Test control of the system services around the application: the Dock, the
// About panel, the user's languages and appearance, the Finder and the Trash,
// Launch Services, login items, power, global hot keys and user
// notifications.
//
// Settings and scripts take effect at the next call that reads them;
// world::Reset clears the scripts and the records (never what the application
// still holds, such as a registered hot key or a delivered notification):
//
//   standin::system::HoldHotKey(24, 0x300);                // another application has ⌘⇧=
//   EXPECT_EQ(backend.RegisterHotkey(1, "Cmd+Plus").Text(), "qelo: cannot register shortcut ...");
//   standin::system::ScriptAuthorization({.granted = false});
//   standin::system::ClickNotification("job-42");           // the user clicks a banner
//
// Actions of the system (presses, clicks) may be called from any thread;
// they are carried out the next time the main run loop turns, in order with
// the others of standin/control/app.h. Completion handlers of UserNotifications
// and of WebKit's website-data removal run on a worker thread of the system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin::system {

// ---- frameworks
// The classes of an optional framework ("UserNotifications",
// "UniformTypeIdentifiers", "ServiceManagement") are missing, as on a system
// without it. Present again after world::Reset.
void SetFrameworkPresent(const std::string& name, bool present);

// ---- the Dock and the application's appearance in it
struct View {
  std::string Class;  // "NSView", "NSImageView", "NSBox", ...
  double X = 0, Y = 0, W = 0, H = 0;
  bool Hidden = false;
  // NSBox: "type=4 title=0 fill=40,40,40,200 border=160,160,160,255 width=1.5 radius=7";
  // NSImageView: "image=<w>x<h>" or "image=none".
  std::string Detail;
  std::vector<View> Subviews;
};
struct DockTile {
  std::string Badge;  // empty without one
  int Redraws = 0;    // display messages to the tile
  std::optional<View> Content;
};
DockTile Dock();
// requestUserAttention: kinds in order (0 critical, 10 informational), and
// the numbers of the requests cancelled.
std::vector<int64_t> AttentionRequests();
std::vector<int64_t> CancelledAttentionRequests();
// The options of each orderFrontStandardAboutPanelWithOptions:, as key=value
// in key order; an attributed string shows as attributed("<text>").
std::vector<std::string> AboutPanels();
// The icon set with setApplicationIconImage: ("<w>x<h>"), or "bundle".
std::string ApplicationIcon();
bool Hidden();

// ---- language, appearance, accessibility
void SetPreferredLanguages(const std::vector<std::string>& languages);
// The accent colour's sRGB components (possibly outside 0..1, as extended
// colours are); none: controlAccentColor answers nil. convertible false makes
// its conversion to sRGB fail.
struct Accent {
  double R = 0, G = 0, B = 0, A = 1;
  bool convertible = true;
};
void SetAccentColor(std::optional<Accent> accent);
void SetAccessibilityDisplay(bool reduceMotion, bool increaseContrast);
// The application's forced appearance name, empty when it follows the system.
std::string ForcedAppearance();

// ---- Finder, Trash and the workspace
// Which application opens URLs of a scheme (lower case); "" removes it. By
// default http, https, mailto and file have one; a file URL also needs the
// file to exist.
void SetSchemeHandler(const std::string& scheme, const std::string& app);
// openURL: calls that succeeded, as the URL text; revealed paths; beeps.
std::vector<std::string> Opened();
std::vector<std::string> Revealed();
int Beeps();

// ---- web content
// The website-data removals asked for: "types=<n> since=<seconds>".
std::vector<std::string> WebsiteDataRemovals();

// ---- Launch Services
// The default handler's bundle identifier for a scheme ("" for none).
void SetDefaultHandler(const std::string& scheme, const std::string& bundleID);
std::string DefaultHandler(const std::string& scheme);
// The next LSSetDefaultHandlerForURLScheme answers status and changes nothing.
void ScriptLaunchServicesStatus(int32_t status);
// LSSetDefaultHandlerForURLScheme calls: "<scheme> <bundle id>".
std::vector<std::string> LaunchServicesCalls();
// The main bundle's CFBundleURLTypes: one scheme list per type.
void SetBundleURLTypes(const std::vector<std::vector<std::string>>& types);

// ---- login items (SMAppService of the main application)
// 0 not registered, 1 enabled, 2 requires approval.
void SetLoginItemStatus(int64_t status);
int64_t LoginItemStatus();
// A registration leaves status 2 (the user must approve it) instead of 1.
void SetLoginItemNeedsApproval(bool needed);
// The next register or unregister fails with this localised description.
void ScriptLoginItemError(const std::string& description);
// "register" and "unregister", in order.
std::vector<std::string> LoginItemCalls();

// ---- power
enum class PowerSource { None, AC, Battery };
// None: IOPSCopyPowerSourcesInfo answers NULL.
void SetPowerSource(PowerSource source);
// Input from the user now: CGEventSourceSecondsSinceLastEventType counts from
// here on the stand-in's clock.
void InjectInput();
struct Activity {
  uint64_t Options = 0;
  std::string Reason;
  int Ends = 0;  // endActivity: calls for it
};
std::vector<Activity> Activities();

// ---- Carbon hot keys
// Another application holds this key code and modifier combination.
void HoldHotKey(uint32_t keyCode, uint32_t modifiers);
// The next InstallEventHandler answers status and installs nothing.
void ScriptHandlerInstallStatus(int32_t status);
// Handlers installed on the application event target.
int InstalledHandlers();
struct HotKey {
  uint32_t KeyCode = 0;
  uint32_t Modifiers = 0;
  uint32_t Signature = 0;
  uint32_t ID = 0;
};
// The application's registered hot keys, in registration order.
std::vector<HotKey> HotKeys();
// The user presses a key combination; a registered one reaches the installed handlers.
void PressHotKey(uint32_t keyCode, uint32_t modifiers);

// ---- user notifications (needs an application bundle)
struct Authorization {
  bool granted = true;
  std::string error;  // a localised description, empty for none
};
// The answer to the next authorization request; by default granted.
void ScriptAuthorization(Authorization answer);
// The next added request fails with an error of this domain and code.
void ScriptDeliveryError(const std::string& domain, int64_t code, const std::string& description);
int AuthorizationRequests();
struct Note {
  std::string ID;
  std::string Title;
  std::optional<std::string> Subtitle;  // none when never set
  std::string Body;
  bool Sound = false;
  std::optional<std::string> Thread;
  uint64_t Presentation = 0;  // what the delegate answered for it, 0 without a delegate
};
// Delivered notifications, oldest first; requests are delivered at once when
// permitted and otherwise refused.
std::vector<Note> Delivered();
// Removal calls, as "delivered:<ids>", "pending:<ids>", "all-delivered", "all-pending".
std::vector<std::string> NotificationRemovals();
// The user clicks a delivered notification; the response reaches the
// centre's delegate on a worker thread.
void ClickNotification(const std::string& id);

}  // namespace standin::system
