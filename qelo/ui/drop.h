// Drop targets: elements that take values dragged inside the process, data
// dragged from this or another application, and files. A target declares
// itself in every build pass; what is dropped on it waits in its state and
// is seen in its next pass only.
//
//   ui::Element well = ui::Column(c).Size(200, 120);
//   ui::AcceptData(well, {.Formats = {"text/plain"}, .Operations = transfer::OperationCopy});
//   if (auto drop = ui::DroppedData(well)) note = text(drop->Data.Read("text/plain"));
//   well.Background(ui::DataDragOver(well) ? highlight : plain);
#pragma once

#include <any>
#include <optional>

#include "qelo/transfer/transfer.h"
#include "qelo/ui/element.h"

namespace platform {
struct DataDragEvent;
}

namespace ui {

struct engine;
struct state;

// Makes e, for this pass, a target for dragged data in options.Formats (in
// e's order of preference) with the operations options allows (none: copy).
Element AcceptData(const Element& e, transfer::DropOptions options);
// The data dropped on e since its last pass: the accepted formats, read in
// full, and the operation chosen. A drop asks for one more build pass, so
// the view shows its effect in the same frame.
std::optional<transfer::Drop> DroppedData(const Element& e);
// Whether a data drag hovers e and e would take it.
bool DataDragOver(const Element& e);

// Makes e, for this pass, a target for the values dragged inside the
// process (Element::Drag) that accept takes.
Element AcceptDrop(const Element& e, Func<bool(const std::any&)> accept);
// The value dropped on e since its last pass, with the same extra pass as
// DroppedData.
std::optional<std::any> DroppedValue(const Element& e);

// The innermost enabled element under the window point that takes the
// drag: its own value when the drag began in this process and the element
// accepts it, else data in a format it declared. The drag's Operation and
// Formats say what it would take; none refuses.
state* dataTargetAt(engine& e, platform::DataDragEvent& d, float x, float y);
// The innermost enabled file-drop target under the window point.
state* dropTarget(engine& e, float x, float y);

}  // namespace ui
