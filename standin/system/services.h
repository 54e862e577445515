// The stand-in's system services beyond the application object: what they
// share, and the declarations that init.cpp runs once AppKit is declared.
#pragma once

#include <functional>

#include "standin/objc/runtime.h"

namespace standin {

// Runs fn on the system's own worker thread, one item at a time in order, as
// the real frameworks run completion handlers on queues of their own. Any thread.
void onSystemQueue(std::function<void()> fn);
// Work is queued or running on that thread.
bool systemQueueBusy();

// The services around the application, after AppKit: the Dock, images,
// the workspace, screens, dialogs, Launch Services, login items, power, Carbon
// hot keys and UserNotifications.
void declareApplicationServices();

void declareDock();
void declareImages();
void declareWorkspace();
void declareScreens();
void declareDialogs();
void declarePower();
void declareHotKeys();
void declareLaunch();
void declareNotificationCenter();

}  // namespace standin
