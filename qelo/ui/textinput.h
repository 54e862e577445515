// The text input element: a single-line field ("TextInput") and its
// multi-line form ("TextArea"), bound to an application string. The editing
// state lives in the element's retained state; edits reach the string in the
// input step, and a string the application changed is loaded back.
//
//   static std::string name;
//   ui::TextInput(c, &name).Placeholder("Printer name");
//   ui::TextArea(c, &notes).Lines(3, 8);
#pragma once

#include <string>

#include "qelo/ui/element.h"

namespace ui {

struct context;
struct node;
struct Theme;

Element TextInput(Context& c, std::string* value);
Element TextArea(Context& c, std::string* value);

// The element with its editor set up and brought in line with value.
node* textInputBase(context& c, std::string* value, bool multiline);
// The same with the default look.
node* textInput(context& c, std::string* value, bool multiline);
// Colours target's border by n's state: invalid, focused, hovered.
void inputBorder(const Theme& th, node* target, node* n);

}  // namespace ui
