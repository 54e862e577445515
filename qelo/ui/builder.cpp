// The thin public layer: resolve the context, build through the private
// operation, hand back the node's handle.
#include "qelo/ui/builder.h"

#include "qelo/ui/bitmap.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/svg.h"

namespace ui {

// Wraps an application view so the engine can call it with its internal context. The pass is
// skipped without calling the view when makeContext yields null.
std::shared_ptr<Content> viewContent(Func<void(Context&)> view) {
  auto c = std::make_shared<Content>();
  // The view is moved into the closure, so the Content owns it and it stays callable for later
  // passes.
  c->view = [view = std::move(view)](context& bc) {
    if (Context* pub = makeContext(&bc)) view(*pub);
  };
  return c;
}

namespace {

// Shared guard of the constructors below: make runs only if the context resolves. Otherwise no
// node is created and the caller gets an empty Element. make is called before this returns, which
// is why the lambdas may capture parameters by reference.
template <class F>
Element build(Context& c, F&& make) {
  context* bc = c.resolve();
  if (!bc) return {};
  return elementOf(make(*bc));
}

}  // namespace

Element Column(Context& c) {
  return build(c, [](context& bc) { return bc.newElement(kindBox); });
}

Element Row(Context& c) {
  return build(c, [](context& bc) {
    node* n = bc.newElement(kindBox);
    n->row = true;
    n->grid = false;
    // Centring is only a default here: an alignment already set on the new node is kept.
    if (n->align == alignUnset) n->align = AlignCenter;
    return n;
  });
}

Element Scroll(Context& c) {
  return build(c, [](context& bc) {
    node* n = bc.newElement(kindBox);
    // Or-ed in, so flags that newElement has already set survive.
    n->flags |= flagScrollY | flagHover;
    return n;
  });
}

Element textElement(Context& c, std::string text) {
  return build(c, [&](context& bc) {
    node* n = bc.newElement(kindText);
    // The parameter is this function's own copy, so its buffer can be moved into the node.
    n->text = std::move(text);
    return n;
  });
}

Element Text(Context& c, std::string_view text) {
  return build(c, [&](context& bc) {
    node* n = bc.newElement(kindText);
    // Copied into the buffer the node's slot kept from earlier passes, so a
    // steady view's texts cost no allocation.
    n->text = text;
    return n;
  });
}

Element Button(Context& c, std::string_view label) {
  return build(c, [&](context& bc) { return button(bc, label, false); });
}

Element PrimaryButton(Context& c, std::string_view label) {
  return build(c, [&](context& bc) { return button(bc, label, true); });
}

Element Icon(Context& c, std::shared_ptr<const SVG> svg) {
  return build(c, [&](context& bc) { return coreIcon(bc, std::move(svg)); });
}

Element Image(Context& c, const ImageSource& src) {
  return build(c, [&](context& bc) { return coreImage(bc, src); });
}

Element Progress(Context& c, double value) {
  return build(c, [&](context& bc) { return coreProgress(bc, value); });
}

// Gives the build context only while a frame is running on an open engine; the null test has to
// come first because the others read through rt. The methods below resolve again on each call, so
// a Context kept after its frame answers with zero values or does nothing.
context* Context::resolve() const {
  if (!rt || rt->closed || !rt->inFrame) return nullptr;
  return &rt->c;
}

ui::Theme* Context::Theme() const {
  context* c = resolve();
  return c ? c->Theme() : nullptr;
}
void Context::SetTheme(ui::Theme* t) const {
  if (context* c = resolve()) c->SetTheme(t);
}
std::pair<float, float> Context::Size() const {
  context* c = resolve();
  return c ? c->Size() : std::pair<float, float>{};
}
ui::TitleBar Context::TitleBar() const {
  context* c = resolve();
  return c ? c->TitleBar() : ui::TitleBar{};
}
bool Context::Vibrancy() const {
  context* c = resolve();
  return c && c->Vibrancy();
}
base::Time Context::Now() const {
  context* c = resolve();
  return c ? c->Now() : base::Time();
}
Element Context::Root() const {
  context* c = resolve();
  return c ? elementOf(c->Root()) : Element{};
}
// Reads rt directly, which is valid because a successful resolve implies that rt is not null.
ui::Modifiers Context::Modifiers() const { return resolve() ? rt->mods : 0; }
ui::Preferences Context::Preferences() const { return resolve() ? rt->preferences() : ui::Preferences{}; }
void Context::AnimationFrame() const {
  if (context* c = resolve()) c->AnimationFrame();
}
void Context::DisableAnimations() const {
  if (context* c = resolve()) c->DisableAnimations();
}
void Context::After(base::Duration d) const {
  if (context* c = resolve()) c->After(d);
}
std::string Context::ReadClipboard() const {
  context* c = resolve();
  return c ? c->ReadClipboard() : "";
}
void Context::WriteClipboard(const std::string& text) const {
  if (context* c = resolve()) c->WriteClipboard(text);
}
void Context::OpenURL(const std::string& url) const {
  if (context* c = resolve()) c->OpenURL(url);
}
// Outside a frame the request is dropped and done is not called, so a caller must not wait for it.
void Context::OpenURLThen(const std::string& url, std::function<void(base::Error)> done) const {
  if (context* c = resolve()) c->OpenURLThen(url, std::move(done));
}
void Context::Announce(const std::string& text) const {
  if (context* c = resolve()) c->Announce(text);
}
bool Context::Shortcut(ui::Modifiers m, ui::Key k) const {
  context* c = resolve();
  if (!c) return false;
  // Has to come before the query, and only after resolve has shown that rt can be used.
  rt->applyInputs();
  return c->Shortcut(m, k);
}

}  // namespace ui
