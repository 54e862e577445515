/*
 * Turns an XML token stream into an owned tree of elements and passes the finished tree to the
 * cascade. The reader pulls tokens in a loop: a start token becomes an element under the innermost
 * open one, an end token closes that one, and text is kept for style elements alone. Leaving the
 * loop without an error leads through finishDOM, which checks the root before styling it.
 */
#include "qelo/internal/svg/dom.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/unicode.h"
#include "qelo/internal/svg/dom_xml.h"

namespace svg {

const std::string* elem::attr(std::string_view key) const {
  auto it = attrs.find(std::string(key));
  return it == attrs.end() ? nullptr : &it->second;
}

// Parents come before their children, in document order, which cascade relies on to number style
// rules. The recursion goes as deep as the tree.
void walk(elem& e, const std::function<void(elem&)>& visit) {
  visit(e);
  for (auto& kid : e.kids) walk(*kid, visit);
}

std::string charsetReader(std::string_view label, std::string_view rest) {
  std::string l = base::ToLower(label);
  if (l != "latin1" && l != "latin-1" && l != "iso-8859-1" && l != "cp1252" && l != "windows-1252") {
    return std::string(rest);
  }
  std::string out;
  // A byte becomes the code point of the same value, at most two UTF-8 bytes: 0xE9 turns into C3
  // A9.
  out.reserve(rest.size() * 2);
  for (unsigned char c : rest) base::AppendRune(out, c);
  return out;
}

namespace {

// The part after the first colon, and whether there was a prefix.
std::pair<std::string_view, bool> localName(std::string_view qualified) {
  size_t colon = qualified.find(':');
  // A colon at either end is no prefix, so ":a" and "a:" stay whole.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified.size()) return {qualified, false};
  return {qualified.substr(colon + 1), true};
}

std::unique_ptr<elem> makeElem(xmlToken& tok) {
  auto e = std::make_unique<elem>();
  e->name = std::string(localName(tok.name).first);
  std::string prefixedHref;
  bool hasPrefixedHref = false;
  for (xmlAttr& a : tok.attrs) {
    auto [local, prefixed] = localName(a.name);
    if (!prefixed) {
      e->attrs[a.name] = std::move(a.value);
    } else if (local == "href" && !hasPrefixedHref) {
      prefixedHref = std::move(a.value);
      hasPrefixedHref = true;
    }
  }
  // A plain href wins over a prefixed one whatever the order.
  if (hasPrefixedHref) e->attrs.emplace("href", std::move(prefixedHref));
  return e;
}

// Builds the tree of kept elements from the token stream.
class treeReader {
 public:
  explicit treeReader(std::string_view data) : tok_(data) {}

  base::Result<std::unique_ptr<elem>> read() {
    xmlToken t;
    for (;;) {
      if (base::Error err = tok_.next(t)) return base::Errorf("svg: %w", err);
      switch (t.kind) {
        case xmlToken::start:
          if (base::Error err = start(t)) return err;
          break;
        case xmlToken::end:
          if (skip_ > 0) {
            skip_--;
          } else {
            open_.pop_back();
            // Reading stops when the root closes, so anything after it is ignored.
            if (open_.empty()) return finishDOM(std::move(root_));
          }
          break;
        case xmlToken::text:
          if (skip_ == 0 && !open_.empty() && open_.back()->name == "style") open_.back()->text += t.data;
          break;
        case xmlToken::other:
          break;
        case xmlToken::eof:
          // Elements still open are kept as they stand.
          return finishDOM(std::move(root_));
      }
    }
  }

 private:
  base::Error start(xmlToken& t) {
    if (skip_ > 0) {
      skip_++;
      return {};
    }
    if (static_cast<int>(open_.size()) == maxDepth) {
      // From here skip_ counts the open elements of the dropped subtree. A child raises it to 2,
      // and two end tokens bring it back to 0, where building resumes.
      skip_ = 1;
      root_->truncated |= cutNesting;
      return {};
    }
    if (++count_ > maxElements) return base::NewError("svg: too many elements");
    std::unique_ptr<elem> e = makeElem(t);
    // The element stays put on the heap when its owner moves, so this pointer remains good for
    // open_ and for its children's parent.
    elem* raw = e.get();
    if (open_.empty()) {
      root_ = std::move(e);
    } else {
      raw->parent = open_.back();
      open_.back()->kids.push_back(std::move(e));
    }
    open_.push_back(raw);
    return {};
  }

  xmlTokenizer tok_;
  std::vector<elem*> open_;
  int64_t skip_ = 0;
  int64_t count_ = 0;
  std::unique_ptr<elem> root_;
};

}  // namespace

base::Result<std::unique_ptr<elem>> parseXML(std::string_view data) { return treeReader(data).read(); }

base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root) {
  if (!root || root->name != "svg") return base::NewError("svg: no svg element");
  cascade(*root);
  return root;
}

}  // namespace svg
