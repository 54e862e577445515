// The string select: the select core with the button look, the selected
// text and a chevron on the trigger, and the options in a pop-up card.
#include "qelo/ui/widgets_select.h"

#include "qelo/ui/paint.h"
#include "qelo/ui/path.h"
#include "qelo/ui/widgets.h"

namespace ui {

namespace {

node* singleLineText(context& c, const std::string& s) {
  node* t = c.newElement(kindText);
  t->text = s;
  t->SingleLine();
  return t;
}

}  // namespace

// With spacing 4 the box is 10 by 10 and the stroke runs from (1, 3) through (5, 7) to (9, 3). The
// colour is copied because painting happens after this function has returned.
node* chevron(context& c) {
  const Theme& t = themeOf(c);
  node* n = c.newElement(kindBox);
  float side = t.Space(2.5f);
  n->Size(side, side);
  n->shrink = 0;
  Color muted = t.TextMuted;
  n->paintFn = [muted](Painter& p, Rect b) {
    Path v;
    v.MoveTo(b.X + 0.1f * b.W, b.Y + 0.3f * b.H)
        .LineTo(b.X + 0.5f * b.W, b.Y + 0.7f * b.H)
        .LineTo(b.X + 0.9f * b.W, b.Y + 0.3f * b.H);
    p.StrokePath(v, 1.5f, muted);
  };
  return n;
}

node* coreSelect(context& c, std::string* value, const std::vector<std::string>& options) {
  const Theme& t = themeOf(c);
  selectParts<std::string> p = coreSelectBase(c, value);
  node* trigger = p.Trigger;
  styleButton(c, trigger, false);
  trigger->Justify(AlignSpaceBetween);
  trigger->MinWidth(t.Space(35));
  trigger->Children([&] {
    singleLineText(c, value ? *value : std::string());
    chevron(c);
  });
  Theme look = t;
  // The callback holds this function's locals by reference, so it must not be kept beyond this
  // call.
  p.Popup([&](node* panel) {
    stylePanel(c, panel);
    float padY = look.Space(1.5f), padX = look.Space(2.5f);
    for (const std::string& option : options) {
      node* item = p.Item(option);
      item->Padding({padY, padX, padY, padX});
      item->Radius({look.Radius});
      // Item has already settled the highlight when it returns, so the look can be chosen here.
      // The highlight goes before the selection: an option that is both gets the accent colours,
      // and the selected one shows Surface only once the highlight is elsewhere.
      if (item->highlighted) {
        item->Background(look.Accent);
        item->TextColor(look.AccentText);
      } else if (value && option == *value) {
        item->Background(look.Surface);
      }
      item->Children([&] { singleLineText(c, option); });
    }
  });
  return trigger;
}

// Gives an empty Element when the context does not resolve.
Element Select(Context& c, std::string* value, const std::vector<std::string>& options) {
  context* bc = c.resolve();
  return bc ? elementOf(coreSelect(*bc, value, options)) : Element{};
}

}  // namespace ui
