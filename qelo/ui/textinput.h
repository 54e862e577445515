// The text input element: a single-line field ("TextInput") and its
// multi-line form ("TextArea"), bound to an application string. The editing
// state lives in the element's retained state; edits reach the string in the
// input step, and a string the application changed is loaded back.
//
//   static std::string name;
//   ui::TextInput(c, &name).Placeholder("Printer name");
//   ui::TextArea(c, &notes).Lines(3, 8);
//
// Bound to a TextBuffer instead, the input shares the document's text: edits
// are offered to the document in the input step, and a change written to the
// document elsewhere replaces the input's text (and its undo history).
//
//   static ui::TextBuffer log;
//   ui::TextArea(c, &log);
#pragma once

#include <string>

#include "qelo/ui/element.h"

namespace ui {

struct context;
struct node;
struct Theme;
class TextBuffer;

Element TextInput(Context& c, std::string* value);
Element TextArea(Context& c, std::string* value);
Element TextInput(Context& c, TextBuffer* doc);
Element TextArea(Context& c, TextBuffer* doc);

// The element with its editor set up and brought in line with value.
node* textInputBase(context& c, std::string* value, bool multiline);
node* textInputBase(context& c, TextBuffer* doc, bool multiline);
// The same with the default look.
node* textInput(context& c, std::string* value, bool multiline);
node* textInput(context& c, TextBuffer* doc, bool multiline);
// Colours target's border by n's state: invalid, focused, hovered.
void inputBorder(const Theme& th, node* target, node* n);

}  // namespace ui
