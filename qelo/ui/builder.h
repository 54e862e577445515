// The application's entry into the toolkit: View turns a view function into
// window content, and the constructors make one element each in the current
// build pass and return its handle.
//
//   auto content = ui::View([&](ui::Context& c) {
//     ui::Row(c).Children([&] { ui::Text(c, "Printers"); ui::Textf(c, "%d online", n); });
//   });
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "qelo/ui/element.h"
#include "qelo/ui/func.h"
#include "qelo/ui/modifiers.h"
#include "qelo/window.h"

namespace ui {

// What a window attaches: the callback the engine calls once per build pass.
// Each window that attaches it gets its own host and engine.
struct Content : qelo::Content {
  Func<void(context&)> view;

  void AttachContent(std::shared_ptr<surface::Conn> conn) override;
};

std::shared_ptr<Content> viewContent(Func<void(Context&)> view);

template <class F>
std::shared_ptr<Content> View(F&& view) {
  return viewContent(Func<void(Context&)>(std::forward<F>(view)));
}

class ImageSource;
class SVG;

// Texts and labels are copied into the element, into storage it keeps from
// earlier passes: a steady view makes no allocation for them, whatever their
// length.
Element Column(Context& c);
Element Row(Context& c);
Element Scroll(Context& c);
Element Text(Context& c, std::string_view text);
Element Button(Context& c, std::string_view label);
Element PrimaryButton(Context& c, std::string_view label);
Element Progress(Context& c, double value);
// An icon: as tall as the font size around it, in the text colour, with
// its drawing's proportions.
Element Icon(Context& c, std::shared_ptr<const SVG> svg);
// A bitmap or an SVG picture, at its natural size and aspect ratio unless
// the element is sized.
Element Image(Context& c, const ImageSource& src);

Element textElement(Context& c, std::string text);

template <class... Args>
Element Textf(Context& c, std::string_view format, const Args&... args) {
  if (!c.Valid()) return {};
  return textElement(c, base::Sprintf(format, args...));
}

// The basic widgets behind Button, PrimaryButton and Progress (widgets.cpp).
node* button(context& c, std::string_view label, bool primary);
node* coreProgress(context& c, double value);

}  // namespace ui
