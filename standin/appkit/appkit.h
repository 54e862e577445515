// AppKit's application object and events as the stand-in keeps them, for the
// parts of the stand-in (and its test control) that act as the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "standin/objc/runtime.h"

namespace standin {

struct PointD {
  double x = 0;
  double y = 0;
};

inline constexpr uint64_t kEventTypeApplicationDefined = 15;

struct EventObj : Object {
  uint64_t type = 0;
  PointD location;
  uint64_t modifierFlags = 0;
  double timestamp = 0;
  int64_t windowNumber = 0;
  int16_t subtype = 0;
  int64_t data1 = 0;
  int64_t data2 = 0;
  std::string characters;  // key events: what the key types, also ignoring modifiers
  uint16_t keyCode = 0;
  int64_t clickCount = 0;
  int64_t button = -1;       // an other-button's number when set; else from the type
  double scrollX = 0, scrollY = 0;
  bool precise = false;      // scroll: a trackpad's deltas rather than wheel lines
  bool repeat = false;
  static Class klass;
};

struct AppearanceObj : Object {
  std::string name;
  static Class klass;
};

struct ModalSession {
  id window = nullptr;
  bool ended = false;
  int64_t response = 0;
};

struct ApplicationObj : Object {
  std::mutex mu;           // guards events and the fields other threads read
  std::deque<id> events;   // retained
  id delegate = nullptr;   // not retained
  int64_t policy = 0;
  bool launched = false;
  std::atomic<bool> running{false};
  bool stopRequested = false;
  bool active = false;
  bool dark = false;      // the system's appearance
  std::string forced;     // the appearance the application set, empty to follow the system
  bool launchedAtLogin = false;
  std::vector<ModalSession*> modal;  // main thread
  std::atomic<int> eventWaits{0};
  static Class klass;
};

// The shared application, made by +sharedApplication; null before.
ApplicationObj* sharedApp();

// Runs fn on the main thread, in order with the other actions of the system
// (Apple events, activation changes), when the main run loop next turns in
// any common mode. Any thread.
void systemAction(std::function<void()> fn);
bool systemActionsPending();

// What the system does when it asks the application to terminate.
void terminateApplication(ApplicationObj* app);
// The system appearance changes; observers of "effectiveAppearance" hear it
// unless the application forces its own.
void setApplicationAppearance(ApplicationObj* app, bool dark);
// The application's own appearance name, empty when it follows the system.
std::string forcedAppearance(ApplicationObj* app);

void declareApplication();
// Responders, views, windows and screens, which other shells derive from.
void declareViewsAndWindows();
// What builds on the application: events' monitors, menus, status items,
// popovers and AppKit's value classes.
void declareWindowing();
// Routes an event the application sends: local monitors, then its window or
// the key equivalents of the main menu; false when a monitor swallowed it.
bool dispatchEvent(id event);
void declareEvents();
void declareShells();
void declareSystemActions();

}  // namespace standin
