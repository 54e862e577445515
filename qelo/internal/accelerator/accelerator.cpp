/*
 * Turns shortcut text into a set of modifier bits and one canonical key name. Parse trims the
 * text, has splitParts cut it at the plus signs, and then goes through the parts in order: those
 * before the last must be modifier words, the last must be a key. The first part that fails ends
 * the parse with an error quoting the caller's text. The functions keep no state between calls and
 * share one constant table of names.
 */
#include "qelo/internal/accelerator/accelerator.h"

#include <map>
#include <string>

#include "base/format.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/accelerator/accelerator_internal.h"

namespace accelerator {
namespace {

// Lower-case key names and their canonical forms; built once, read only.
const std::map<std::string, std::string, std::less<>> keyNames = {
    {"plus", "+"},
    {"space", "Space"},
    {"tab", "Tab"},
    {"capslock", "CapsLock"},
    {"numlock", "NumLock"},
    {"scrolllock", "ScrollLock"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"return", "Enter"},
    {"enter", "Enter"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"volumeup", "VolumeUp"},
    {"volumedown", "VolumeDown"},
    {"volumemute", "VolumeMute"},
    {"medianexttrack", "MediaNextTrack"},
    {"mediaprevioustrack", "MediaPreviousTrack"},
    {"mediastop", "MediaStop"},
    {"mediaplaypause", "MediaPlayPause"},
    {"printscreen", "PrintScreen"},
    {"numdec", "NumDec"},
    {"numadd", "NumAdd"},
    {"numsub", "NumSub"},
    {"nummult", "NumMult"},
    {"numdiv", "NumDiv"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::string> splitParts(std::string_view accel) {
  if (accel == "+") return {"+"};
  std::vector<std::string> parts = base::Split(accel, "+");
  // Split leaves two empty parts for a trailing "++": "Ctrl++" gives "Ctrl", "", "", and the last
  // two are replaced by "+". For "++" alone an empty part stays in front, which Parse then
  // refuses.
  if (accel.size() >= 2 && accel.ends_with("++")) {
    parts.resize(parts.size() - 2);
    parts.push_back("+");
  }
  return parts;
}

std::optional<Modifiers> modifier(std::string_view part, std::string_view platform) {
  std::string w = base::ToLower(part);
  if (w == "cmd" || w == "command" || w == "meta" || w == "super" || w == "win") return Command;
  if (w == "ctrl" || w == "control") return Control;
  if (w == "alt" || w == "altgr" || w == "option") return Alt;
  if (w == "shift") return Shift;
  if (w == "cmdorctrl" || w == "commandorcontrol") return platform == "darwin" ? Command : Control;
  return std::nullopt;
}

base::Result<std::string> parseKey(std::string_view part) {
  std::string lower = base::ToLower(part);
  // Counts characters, not bytes, so a two-byte letter such as É passes as a single key. A bare
  // "f" also ends here, before the function key test.
  if (base::RuneCount(part) == 1) return lower;
  if (auto it = keyNames.find(lower); it != keyNames.end()) return it->second;
  if (lower.size() >= 2 && lower[0] == 'f') {
    std::string rest = lower.substr(1);
    base::Result<int64_t> n = base::ParseInt(rest);
    // Printing the number back and comparing refuses other spellings: "f01" parses to 1, whose
    // text "1" differs from "01".
    if (n.ok() && *n >= 1 && *n <= 24 && std::to_string(*n) == rest) return "F" + rest;
  }
  if (lower.size() == 4 && lower.starts_with("num") && isDigit(lower[3])) return "Num" + lower.substr(3);
  return base::Errorf("unknown key %q", part);
}

base::Result<Parsed> Parse(std::string_view accel, std::string_view platform) {
  std::string whole = base::TrimSpace(accel);
  if (whole.empty()) return base::NewError("accelerator: empty accelerator");
  std::vector<std::string> parts = splitParts(whole);
  Parsed out;
  for (size_t i = 0; i < parts.size(); i++) {
    std::string part = base::TrimSpace(parts[i]);
    if (part.empty()) return base::Errorf("accelerator: invalid accelerator %q", accel);
    // Position decides the role, so "Shift" alone is looked up as a key and fails.
    if (i + 1 < parts.size()) {
      std::optional<Modifiers> bit = modifier(part, platform);
      if (!bit) return base::Errorf("accelerator: unknown modifier %q in %q", part, accel);
      // Repeated or synonymous modifiers collapse, since each sets its bit by OR.
      out.Modifiers |= *bit;
      continue;
    }
    base::Result<std::string> key = parseKey(part);
    if (!key.ok()) return base::Errorf("accelerator: %w in %q", key.error(), accel);
    out.Key = std::move(*key);
  }
  return out;
}

}  // namespace accelerator
