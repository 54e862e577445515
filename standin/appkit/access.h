// AppKit's accessibility in the stand-in: NSAccessibilityElement's storage,
// the accessibility defaults of views and windows, and the records behind
// the test control (standin/control/access.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "standin/control/access.h"
#include "standin/objc/runtime.h"

namespace standin {

// Declares NSAccessibilityElement and adds the accessibility answers of
// NSView and NSWindow; after the views and windows.
void declareAccessibility();

// A value as the test control shows it (access::Attribute).
std::string describeValue(id value);

std::vector<access::Setter>& accessSetters();
std::vector<access::Note>& accessNotes();
void setAccessNoteHook(std::function<void(const access::Note&)> fn);

}  // namespace standin
