// Forms: labelled fields whose labels share the widest label's width, rows
// that line up their children's text baselines, and the description and
// error lines shown under a field's control and given to accessibility.
//
//   ui::Form(c).Children([&] {
//     ui::Field(c, "Name", [&] { ui::TextInput(c, &name); }).Error(nameError);
//     ui::Field(c, "Printer address", [&] { ui::TextInput(c, &host); })
//         .Description("A host name or an IP address");
//   });
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qelo/internal/text/text.h"
#include "qelo/ui/element.h"
#include "qelo/ui/func.h"

namespace ui {

struct node;

// One form's labels in the current build.
struct formBuild {
  std::vector<node*> labels;
  bool aligned = false;

  // Gives every label the widest label's max-content width, once a build.
  void alignLabels();
};

// The parts of one field in the current build.
struct fieldParts {
  node* label = nullptr;
  node* content = nullptr;  // description and error lines go under it
  node* control = nullptr;
};

Element Form(Context& c);
// A row of the label and a column with what build makes; its first
// focusable element is the field's control.
Element Field(Context& c, const std::string& label, const Func<void()>& build);

// The first laid-out text line of a subtree, or null.
const text::Line* firstLine(node* n);
// Top and height of the first control of a subtree, relative to n.
std::optional<std::pair<float, float>> firstControl(node* n);
// The baseline of the first text of a subtree, relative to n.
std::optional<float> firstBaseline(node* n);
// Moves a row's children so their baselines line up.
void alignBaselines(node* row);

}  // namespace ui
