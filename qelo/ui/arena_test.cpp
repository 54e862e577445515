/*
 * Checks the node arena and the identity and state that elements keep between build passes. The
 * window-driven tests hand a test window a view function, run one or more frames, and inspect
 * nodes inside the view or afterwards through pointers and copies kept outside it. Views capture
 * test locals by reference, so a counter or flag changed between two frames decides what the next
 * pass builds. Many expectations rest on allocation order: the root takes the first slot and
 * elements follow in the order they are made, so a repeated view gets the same slots again unless
 * exitsBuilt is set in between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "base/log.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/local.h"
#include "qelo/ui/testkit/window.h"

namespace ui {
namespace {

using window = testkit::Window;

// Captures the process-wide log while alive.
struct logCapture {
  std::vector<std::string> lines;
  base::Logger::SinkId id;
  logCapture() {
    // The sink captures this object's address, so a capture must stay where it was built. The
    // identifier is kept because the destructor needs it to unhook the sink before the lines
    // vector goes away.
    id = base::StdLogger().AddSink([this](std::string_view l) {
      lines.emplace_back(l);
      return base::Error();
    });
  }
  ~logCapture() { base::StdLogger().RemoveSink(id); }
};

node* child(context& c, kind k = kindBox) { return c.newElement(k); }
// Leaves the key pending on the context right before making the element, so nothing may be built
// between the two steps or the key would go to the wrong element.
node* keyed(context& c, AnyKey k, kind kd = kindBox) {
  c.nextKey = std::move(k);
  c.keySet = true;
  return c.newElement(kd);
}

TEST(Arena, FreshNodeDefaults) {
  window w;
  node got;
  // Copied by value, so the checks after the frame read the node as it was when handed out,
  // whatever the end of the frame does to its slot.
  w.view = [&](context& c) { got = *child(c); };
  w.frame();
  EXPECT_EQ(got.shrink, 1);
  EXPECT_EQ(got.grow, 0);
  for (Align a : {got.justify, got.align, got.self, got.alignContent, got.justifyItems, got.justifySelf}) {
    EXPECT_EQ(a, alignUnset);
  }
  EXPECT_FALSE(got.width.set());
  EXPECT_EQ(got.fill, 0);
  EXPECT_EQ(got.bg.A, 0);
  EXPECT_EQ(got.cursor, 0);
  EXPECT_FALSE(got.opacitySet);
  EXPECT_EQ(got.checked, 0);
  EXPECT_EQ(got.attach, 0);
  EXPECT_EQ(got.serial, 2);  // the root is the first node of every pass
}

TEST(Arena, RootOfEveryPass) {
  window w;
  w.host->w = 320;
  w.host->h = 240;
  node* root = nullptr;
  w.view = [&](context& c) { root = c.root; };
  w.frame();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->id, rootID);
  EXPECT_EQ(root->kind, kindBox);
  EXPECT_EQ(root->width.v, 320);
  EXPECT_EQ(root->height.v, 240);
  EXPECT_EQ(root->ts.set, 0x0013);
  EXPECT_EQ(root->ts.size, 13);
  EXPECT_EQ(root->bg, LightTheme().Background);
  EXPECT_EQ(w.rt->c.chunks.size(), 1u);
}

TEST(Arena, ChunksGrowAndTrim) {
  struct row {
    int nodes;            // nodes per pass, the root included
    size_t chunksAfter;   // after finish, following a frame of 100 nodes
  };
  // A chunk holds 32 nodes, and finish keeps the chunks in use plus one spare. After four chunks,
  // 32 nodes need one and leave two, while 33 need two and leave three.
  for (row r : {row{1, 2}, row{32, 2}, row{33, 3}}) {
    window w;
    int n = 100;
    std::vector<node*> firsts;
    w.view = [&](context& c) {
      firsts.clear();
      // Starts at 1 because the root already counts as one of the n nodes.
      for (int i = 1; i < n; ++i) firsts.push_back(child(c));
    };
    w.frame();
    // 100 nodes fill three chunks and part of a fourth. All four are in use, so there is no spare
    // to keep.
    EXPECT_EQ(w.rt->c.chunks.size(), 4u);  // trimming never adds a spare chunk
    n = r.nodes;
    w.frame();
    EXPECT_EQ(w.rt->c.chunks.size(), r.chunksAfter) << r.nodes << " nodes";
  }
}

TEST(Arena, NodesOfTheFirstChunkOutliveGrowth) {
  window w;
  w.view = [&](context& c) {
    node* first = child(c);
    first->label = "first";
    for (int i = 0; i < 40; ++i) child(c);  // opens a second chunk
    EXPECT_EQ(first->label, "first");
    EXPECT_EQ(first->serial, 2);
    // The root, the first child and the 40 fillers make 42, which is past the 32 slots of one
    // chunk. Growth must not move existing nodes, since the view still holds a pointer to one.
    EXPECT_EQ(c.used, 42);
  };
  w.frame();
}

TEST(Arena, SlotsKeepListStorageButNotContents) {
  window w;
  const shadow* storage = nullptr;
  int frame = 0;
  w.view = [&](context& c) {
    node* n = child(c);
    if (frame == 0) {
      // Four entries give the list a buffer large enough that the next frame's single push_back
      // cannot reallocate.
      n->shadows.assign(4, shadow{});
      storage = n->shadows.data();
    } else {
      EXPECT_TRUE(n->shadows.empty());
      EXPECT_GE(n->shadows.capacity(), 4u);
      n->shadows.push_back(shadow{});
      // An equal data pointer proves that the buffer itself was reused, which a capacity check
      // alone would not show.
      EXPECT_EQ(n->shadows.data(), storage);
    }
  };
  w.frame();
  frame = 1;
  w.frame();
}

// Writes a value other than the fresh one into a member of every stretch of
// a node that a slot reset handles on its own: the members owning storage
// and the plain members between them.
struct dirtyMember {
  const char* name;
  // Puts a value into the member that differs from the fresh one; a row that wrote the default
  // would pass without testing anything.
  std::function<void(node&)> dirty;
  // Tells whether the member is back to its fresh state.
  std::function<bool(const node&)> fresh;
};

// A fresh node whose padding is zero, as in the arena's own image.
const node& freshImage() {
  // Static storage is zeroed before the constructor runs, which is what makes the padding zero. An
  // automatic variable could hold stray padding bytes and break the byte comparison.
  static const node image{};
  return image;
}

template <class T>
bool sameBytes(const T& a, const T& b) {
  // Compares padding as well as values and needs no operator==, so it fits only types that own
  // nothing.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// For members without storage of their own. A value with a bare comma in braces, such as length{4,
// unit::percent}, needs parentheses around it, or the preprocessor splits it into two arguments.
#define PLAIN(f, v) \
  dirtyMember { #f, [](node& n) { n.f = v; }, [](const node& n) { return sameBytes(n.f, freshImage().f); } }
// For strings and lists: only the contents must be gone, as a reset may keep the buffer.
#define EMPTY(f, v) \
  dirtyMember { #f, [](node& n) { n.f = v; }, [](const node& n) { return n.f.empty(); } }
// For callables and shared pointers, which test false once they are empty.
#define UNSET(f, v) \
  dirtyMember { #f, [](node& n) { n.f = v; }, [](const node& n) { return !n.f; } }

TEST(Arena, ReusedSlotsAreExactlyFresh) {
  // Shared members point at nothing but hold an owner, which a reset must
  // let go of as well.
  auto owner = std::make_shared<int>(1);
  // Rows built from owner use a shared_ptr that shares ownership but points at null. Such a
  // pointer tests false even while it holds the owner, so those rows check use_count() instead of
  // using UNSET.
  std::vector<dirtyMember> rows = {
      PLAIN(epoch, 99), dirtyMember{"key", [](node& n) { n.key = "k"; }, [](const node& n) { return n.key.IsNull(); }},
      UNSET(valueInput, [](node*) {}), PLAIN(flags, flagClicks), PLAIN(track, reinterpret_cast<ScrollState*>(8)),
      PLAIN(justify, AlignEnd), PLAIN(shrink, 3), PLAIN(inset[2], (length{4, unit::percent})), PLAIN(grid, true),
      EMPTY(cols, std::vector<Track>(2)), EMPTY(rows, std::vector<Track>(2)), PLAIN(justifyItems, AlignCenter),
      PLAIN(cell.rowSpan, 2), PLAIN(justifySelf, AlignEnd), PLAIN(transform.m.A, 2),
      UNSET(transform.d3, std::make_shared<mat4>()), PLAIN(originX, 0.5f), PLAIN(world.X, 7),
      PLAIN(content.Down, true), UNSET(content.Animation, std::make_shared<Animation>()), PLAIN(contentSet, true),
      PLAIN(pose.Fade, 0.5f),
      dirtyMember{"poseAnim",
                  [](node& n) {
                    Animation a;
                    a.Duration = base::Millisecond;
                    a.Ease = [](float t) { return t; };
                    a.Spring.Bounce = 0.3;
                    a.Delay = base::Second;
                    n.poseAnim = a;
                  },
                  [](const node& n) {
                    // Ease is a callable, so the animation is checked field by field rather than
                    // by its bytes.
                    const Animation& a = n.poseAnim;
                    return a.Duration == base::Duration{} && !a.Ease && a.Spring.Bounce == 0 &&
                           a.Delay == base::Duration{};
                  }},
      PLAIN(poseSet, true), PLAIN(bg.A, 9), PLAIN(grad.Angle, 45),
      PLAIN(radius[3], 4), EMPTY(shadows, std::vector<shadow>(1)),
      dirtyMember{"material", [&](node& n) { n.material = std::shared_ptr<Material>(owner, nullptr); },
                  [](const node& n) { return n.material.use_count() == 0; }},
      PLAIN(opacity, 0.5f), PLAIN(cursor, 3), UNSET(paintFn, [](Painter&, Rect) {}),
      UNSET(styleFn, [](node*) {}), UNSET(paintAfterFn, [](Painter&, Rect) {}),
      UNSET(inputFn, [](const InputEvent&) { return true; }),
      dirtyMember{"textClient", [&](node& n) { n.textClient = std::shared_ptr<TextInputClient>(owner, nullptr); },
                  [](const node& n) { return n.textClient.use_count() == 0; }},
      PLAIN(caret.H, 12), PLAIN(takesText, true), EMPTY(text, "a text longer than the short-string buffer"),
      EMPTY(spans, std::vector<Span>(1)), EMPTY(spansKey, "k"), EMPTY(ownText, "own"), PLAIN(paragraph, true),
      PLAIN(runes[1], 3), EMPTY(frags, std::vector<Rect>(2)), PLAIN(ts.set, 0x0002), EMPTY(ts.family, "Serif"),
      PLAIN(ts.size, 20), EMPTY(ts.features, "tnum"), PLAIN(ts.selection.A, 4), PLAIN(maxLines, 2),
      EMPTY(ellipsis, "..."), UNSET(image, std::make_shared<Bitmap>()),
      dirtyMember{"svg", [&](node& n) { n.svg = std::shared_ptr<const SVG>(owner, nullptr); },
                  [](const node& n) { return n.svg.use_count() == 0; }},
      PLAIN(webView, reinterpret_cast<void*>(8)), PLAIN(rotate, 90), EMPTY(label, "label"),
      EMPTY(widget, "Slider"), PLAIN(role, 7), PLAIN(highlighted, true), EMPTY(accValue, "5"),
      PLAIN(accRange[2], 5), PLAIN(w, 10), PLAIN(scrollBase, 3), PLAIN(setSize, 4), EMPTY(description, "d"),
      PLAIN(invalid, true), PLAIN(gridFit, reinterpret_cast<gridFit*>(8)), UNSET(tl, std::make_shared<int>(1)),
      PLAIN(measures[3].h, 5), PLAIN(leafOK, true), PLAIN(intrOK, 3), PLAIN(attach, 4), PLAIN(serial, 77),
  };
  // A dirtied slot can be cleaned at two moments: when the next pass takes it again, or at the end
  // of a frame that left it unused. Both must give the same fresh node.
  for (bool trimmed : {false, true}) {
    SCOPED_TRACE(trimmed ? "cleared when the arena is trimmed" : "cleared when the slot is taken again");
    window w;
    int frame = 0;
    w.view = [&](context& c) {
      node* n = child(c);
      if (frame == 0) {
        if (trimmed) n = child(c);  // the second slot is left unused by the next frame
        for (auto& r : rows) r.dirty(*n);
      } else if (!trimmed) {
        for (auto& r : rows) {
          // Allocation itself writes these two, so on a slot in use they rightly differ from the
          // fresh image. Comparing with std::string compares the text, not the addresses.
          bool setByAlloc = r.name == std::string("epoch") || r.name == std::string("serial");
          if (!setByAlloc) {
            EXPECT_TRUE(r.fresh(*n)) << r.name;
          }
        }
      }
    };
    w.frame();
    frame = 1;
    w.frame();
    if (trimmed) {
      // Slot 0 is the root and slot 1 the first child, so index 2 is the second child dirtied in
      // frame 0. Frame 1 builds one child and leaves it unused, so here even epoch and serial must
      // be fresh.
      const node& slot = w.rt->c.chunks[0][2];
      for (auto& r : rows) EXPECT_TRUE(r.fresh(slot)) << r.name;
    }
    // Checked while the window is still alive, so the references were dropped by the slot reset
    // and not by the arena's destruction.
    EXPECT_EQ(owner.use_count(), 1);
  }
}

#undef PLAIN
#undef EMPTY
#undef UNSET

TEST(Arena, SwapKeepsLastFramesNodesUntilFinish) {
  window w;
  node* old = nullptr;
  int frame = 0;
  w.view = [&](context& c) {
    node* n = child(c);
    n->label = frame == 0 ? "old" : "new";
    if (frame == 0) old = n;
    if (frame == 1) {
      EXPECT_NE(n, old);
      EXPECT_EQ(old->label, "old");  // the previous frame's node is intact
    }
  };
  w.frame();
  // Makes the next pass build into other slots. Without it the second frame would take the same
  // slot again and n would equal old.
  w.rt->exitsBuilt = true;  // as the layout animation leaves it after exit motions
  frame = 1;
  w.frame();
  EXPECT_EQ(old->label, "");  // cleared by the frame's finish
}

TEST(Identifiers, PositionalAndKeyed) {
  window w;
  int frame = 0;
  std::vector<uint64_t> ids[2];
  w.view = [&](context& c) {
    // Moves the unkeyed child from index 0 to 1 and the keyed one from 1 to 2, while the keyed one
    // also changes kind.
    if (frame == 1) child(c);  // an unkeyed insert in front
    ids[frame].push_back(child(c)->id);
    ids[frame].push_back(keyed(c, "k", frame == 0 ? kindBox : kindText)->id);
  };
  w.frame();
  frame = 1;
  w.frame();
  EXPECT_NE(ids[0][0], ids[1][0]) << "an unkeyed insert shifts the positional identifiers after it";
  EXPECT_EQ(ids[0][1], ids[1][1]) << "a keyed element keeps its identifier when moved or re-kinded";
}

TEST(Identifiers, KeyTypes) {
  init();
  uint64_t p = 77;
  uint64_t five = keyedID(p, 5);
  // The int, long, long long, int64_t and uint64_t forms of 5 all give one identifier, whereas
  // int16_t and uint8_t count as types of their own.
  EXPECT_EQ(keyedID(p, int64_t{5}), five);
  EXPECT_EQ(keyedID(p, uint64_t{5}), five);
  EXPECT_EQ(keyedID(p, 5L), five);
  EXPECT_EQ(keyedID(p, 5LL), five);
  EXPECT_NE(keyedID(p, int16_t{5}), five);
  EXPECT_NE(keyedID(p, int16_t{5}), keyedID(p, uint8_t{5}));
  EXPECT_NE(keyedID(p, "5"), five);
  EXPECT_EQ(keyedID(p, std::string("row")), keyedID(p, "row"));
  EXPECT_NE(keyedID(p, "row"), keyedID(p + 1, "row"));
  // A null key and an empty AnyKey are the same key.
  EXPECT_EQ(keyedID(p, nullptr), keyedID(p, AnyKey()));
  EXPECT_EQ(positionalID(1, 0, 0), positionalID(1, 0, 0));
  EXPECT_NE(positionalID(1, 0, 0), positionalID(1, 1, 0));
}

TEST(Identifiers, KeyedStateFollowsTheElement) {
  window w;
  std::vector<std::string> order = {"a", "b"};
  std::map<std::string, state*> got;
  w.view = [&](context& c) {
    for (auto& k : order) got[k] = keyed(c, k)->st;
  };
  w.frame();
  // The first frame's state pointers are saved before the second frame overwrites the map. State
  // found by position would swap the two.
  auto a = got["a"], b = got["b"];
  order = {"b", "a"};
  w.frame();
  EXPECT_EQ(got["a"], a);
  EXPECT_EQ(got["b"], b);
}

TEST(DuplicateKeys, ReportedOncePerIdentifierWithTheCallSite) {
  // Declared before the window, so it is destroyed after it and is listening for the window's
  // whole life.
  logCapture log;
  window w;
  int line = 0;
  w.view = [&](context& c) {
    Context* pub = makeContext(&c);
    pub->Key("same");
    node* a = c.newElement(kindBox);
    // The comma keeps the Key call and __LINE__ on one source line, because the report must name
    // this second call. Splitting the statement would break the check on the call site.
    pub->Key("same"), line = __LINE__;
    node* b = c.newElement(kindBox);
    EXPECT_EQ(a->st, b->st);
    pub->Key(1);
    c.newElement(kindBox);
  };
  w.frame();
  w.frame();
  std::vector<std::string> dup;
  for (auto& l : log.lines) {
    // The log is shared by the whole process, so unrelated lines have to be filtered out.
    if (l.find("two elements") != std::string::npos) dup.push_back(l);
  }
  // The clash occurs in both frames but may be reported just once.
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_NE(dup[0].find("have the key \"same\", and share one state: give each a key of its own"), std::string::npos)
      << dup[0];
  EXPECT_NE(dup[0].find(std::string(__FILE__) + ":" + std::to_string(line) + ")"), std::string::npos) << dup[0];
}

TEST(DuplicateKeys, LiteralTellsTypesApart) {
  EXPECT_EQ(AnyKey(1).Literal(), "1");
  EXPECT_EQ(AnyKey("1").Literal(), "\"1\"");
  EXPECT_EQ(AnyKey(uint64_t{7}).Literal(), "7");
  // A narrower integer is a different key from int 7, so its literal must not look the same in a
  // report.
  EXPECT_NE(AnyKey(int16_t{7}).Literal(), "7");
}

TEST(DuplicateKeys, RekeyToOwnIdentifierIsNoDuplicate) {
  logCapture log;
  window w;
  w.view = [&](context& c) {
    node* n = keyed(c, "x");
    // The new identifier is already taken in this pass, but by the node itself, which must not
    // count as a second element.
    c.rekey(n, "x");
  };
  w.frame();
  for (auto& l : log.lines) EXPECT_EQ(l.find("two elements"), std::string::npos) << l;
}

TEST(Locals, KeptPerElementKeyAndType) {
  window w;
  int inits = 0;
  bool build = true;
  int64_t* kept = nullptr;
  w.view = [&](context& c) {
    if (!build) return;
    node* a = keyed(c, "a");
    node* b = keyed(c, "b");
    int64_t* ha = coreLocal<int64_t>(a, "highlight", [&] { ++inits; return int64_t{-1}; });
    // The value already exists, so this initializer must not run. If it did, inits would reach 2
    // and the value would be 0.
    int64_t* again = coreLocal<int64_t>(a, "highlight", [&] { ++inits; return int64_t{0}; });
    EXPECT_EQ(ha, again);
    int64_t* hb = coreLocal<int64_t>(b, "highlight", [&] { return int64_t{-1}; });
    EXPECT_NE(ha, hb);
    if (!kept) {
      kept = ha;
      *ha = 3;
    } else {
      EXPECT_EQ(ha, kept);
      // The 3 written in the first frame must survive into the second; a rerun initializer would
      // put back -1.
      EXPECT_EQ(*ha, 3);
    }
  };
  w.frame();
  w.frame();
  EXPECT_EQ(inits, 1);
  build = false;  // the elements leave, and their locals with them
  w.frame();
  build = true;
  // Cleared so that the last frame takes the first-use branch; the recreated local starts from -1
  // and need not sit at the old address.
  kept = nullptr;
  inits = 0;
  w.frame();
  EXPECT_EQ(inits, 1);
}

TEST(Locals, AnotherTypeReplacesTheValueButOldReferencesStayValid) {
  window w;
  w.view = [&](context& c) {
    node* n = keyed(c, "n");
    bool* open = coreLocal<bool>(n, "open", [] { return true; });
    std::string* s = coreLocal<std::string>(n, "open", [] { return std::string("fresh"); });
    EXPECT_EQ(*s, "fresh");
    EXPECT_TRUE(*open);  // still readable: the old cell is kept with the state
    *open = false;
    // Asking for bool again starts afresh with true. The cell replaced by the string, now holding
    // false, is not brought back.
    bool* again = coreLocal<bool>(n, "open", [] { return true; });
    EXPECT_TRUE(*again);
  };
  w.frame();
}

TEST(Arena, MisuseStopsTheProgram) {
  window w;
  w.view = [&](context& c) {
    node* t = child(c, kindText);
    EXPECT_THROW(t->Children([&] { c.newElement(kindBox); }), base::PanicError);
    // The throw is already asserted above, so this second attempt only checks the message.
    try {
      t->Children([&] { c.newElement(kindBox); });
    } catch (const base::PanicError& e) {
      EXPECT_STREQ(e.what(), "ui: only text elements (Text, Link, RichText) go inside a text");
    }
    node* s = child(c);
    // Naming the widget by hand is enough to make the later Key call refuse, without building a
    // real slider.
    s->widget = "Slider";
    try {
      s->Key("k");
      ADD_FAILURE();
    } catch (const base::PanicError& e) {
      EXPECT_STREQ(e.what(), "ui: Key on a Slider, whose state was initialized: use Context.Key before construction");
    }
  };
  w.frame();
  // A context made by hand has no pass running, so it must refuse to create elements.
  context none;
  try {
    none.newElement(kindBox);
    ADD_FAILURE();
  } catch (const base::PanicError& e) {
    EXPECT_STREQ(e.what(), "ui: element created outside of a view function");
  }
}

TEST(Arena, ChildrenAreAppendedInOrderAndTheInsertionPointRestored) {
  window w;
  w.view = [&](context& c) {
    node* row = child(c);
    node *a = nullptr, *b = nullptr;
    row->Children([&] {
      a = child(c);
      b = child(c);
    });
    EXPECT_EQ(row->first, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(row->last, b);
    EXPECT_EQ(row->nchild, 2);
    EXPECT_EQ(b->depth, row->depth + 1);
    // Building inside Children moves the insertion point to the row. It must return to the root,
    // or later siblings would land inside the row.
    EXPECT_EQ(c.parent, c.root);
  };
  w.frame();
}

}  // namespace
}  // namespace ui
