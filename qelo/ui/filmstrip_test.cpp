// Scripted motion scenes, each kept as a filmstrip: frames taken at fixed
// times on the manual clock, side by side in one golden picture.
#include <gtest/gtest.h>

#include <cstring>

#include "qelo/ui/motion_testing.h"
#include "qelo/ui/transition.h"
#include "testsupport/golden.h"
#include "testsupport/scene_file.h"

namespace ui {
namespace {

using namespace motiontest;

constexpr Color ink{20, 20, 20, 255}, filmRed{220, 38, 38, 255}, filmBlue{37, 99, 235, 255}, green{22, 163, 74, 255},
    paper{255, 255, 255, 255}, slate{148, 163, 184, 255};

// A window whose view reads the scene's step, and the strip of its frames.
struct Film {
  testkit::Window win;
  // Reads win's clock, so it must stay declared after win. Times given to frameAt and shoot are
  // milliseconds from this instant.
  base::Time t0 = win.clk.Now();
  int step = 0;
  std::function<void(context&, int)> view;
  testsupport::RGBAImage strip;

  Film(float w, float h) {
    win.host->w = w;
    win.host->h = h;
    // view is looked up when a frame is built, so a scene may set it after construction but must
    // do so before its first frame; calling an empty std::function throws. Capturing this also
    // means a Film must not be moved or copied.
    win.view = [this](context& c) {
      c.root->Background(paper);
      view(c, step);
    };
  }
  // Runs a frame at t0 + at showing step s.
  void frameAt(int at, int s) {
    step = s;
    // Advance wants a distance, not a target: after a frame at 8, a call for 16 advances 8 ms. A
    // time already reached leaves the clock alone and just runs another frame, as changeAt16 does
    // when its list starts with 16.
    base::Duration d = t0.Add(ms(at)).Sub(win.clk.Now());
    if (d > base::Duration(0)) win.clk.Advance(d);
    win.frame();
  }
  // Runs a frame and adds it to the right end of the strip, after a gap.
  void shoot(int at, int s) {
    frameAt(at, s);
    testsupport::RGBAImage f = testsupport::FromBGRA(win.host->image);
    constexpr int gap = 2;
    // For frames 60 wide, the first lands at 0 and the second at 62, making the strip 122 wide.
    int x0 = strip.W == 0 ? 0 : strip.W + gap;
    testsupport::RGBAImage out;
    out.W = x0 + f.W;
    out.H = f.H;
    out.Pix.assign(size_t(out.W) * size_t(out.H) * 4, 0);
    for (size_t i = 3; i < out.Pix.size(); i += 4) out.Pix[i] = 255;  // gaps are black
    // Rows are copied one at a time because the wider picture has a longer stride. The new height
    // is the latest frame's, so a scene may change the window's width between shots but must not
    // make it lower.
    for (int y = 0; y < strip.H; ++y) {
      std::memcpy(&out.Pix[size_t(y) * out.W * 4], &strip.Pix[size_t(y) * strip.W * 4], size_t(strip.W) * 4);
    }
    for (int y = 0; y < f.H; ++y) {
      std::memcpy(&out.Pix[(size_t(y) * out.W + x0) * 4], &f.Pix[size_t(y) * f.W * 4], size_t(f.W) * 4);
    }
    strip = std::move(out);
  }
};

// The key reaches newElement through the context, so both fields are set before the call. Keys
// name the same element in every step even where its place among its siblings shifts: in
// film_collapse_column "bottom" is the third child at step 0 and the second at step 1.
node* keyed(context& c, const char* key, kind k = kindBox) {
  c.nextKey = key;
  c.keySet = true;
  return c.newElement(k);
}

node* label(context& c, const char* key, float x, float y, const std::string& s) {
  node* n = keyed(c, key, kindText);
  n->text = s;
  n->Absolute()->Left(x)->Top(y)->Width(80)->FontSize(18)->TextColor(ink);
  return n;
}

// Linear easing keeps the expected pictures easy to work out: with 120 ms begun at 16, shots at
// 46, 76, 106 and 136 fall at a quarter, half, three quarters and the end.
ContentTransition linearContent(int duration, bool numeric = false, bool down = false) {
  ContentTransition ct;
  ct.Numeric = numeric;
  ct.Down = down;
  ct.Animation = std::make_shared<Animation>();
  ct.Animation->Duration = ms(duration);
  ct.Animation->Ease = &Linear;
  return ct;
}

// Shoots step 0 at 0 ms and step 1 from 16 ms at the given times.
void changeAt16(Film& f, std::initializer_list<int> times) {
  // This frame builds the scene without being shot, so the strip opens with step 0 as it stands at
  // 8 ms.
  f.frameAt(0, 0);
  f.shoot(8, 0);
  f.frameAt(16, 1);
  for (int at : times) f.shoot(at, 1);
}

struct filmScene {
  const char* name;
  float w, h;
  std::function<void(Film&)> run;
};

const filmScene scenes[] = {
    {"film_numeric_rolls", 90, 110,
     [](Film& f) {
       f.view = [](context& c, int step) {
         struct roll {
           const char* key;
           const char *from, *to;
           bool down;
         };
         // The rows cover a number that gains a digit, one where only the last digit changes, a
         // change behind the decimal point, and that same change again with Down set, so that c
         // and d differ in direction alone.
         const roll rolls[] = {{"a", "99", "100", false},
                               {"b", "128", "129", false},
                               {"c", "12.50", "12.75", false},
                               {"d", "12.50", "12.75", true}};
         float y = 4;
         for (const roll& r : rolls) {
           label(c, r.key, 8, y, step == 0 ? r.from : r.to)->ContentTransition(linearContent(120, true, r.down));
           y += 26;
         }
       };
       changeAt16(f, {16, 46, 76, 106, 136});
     }},
    {"film_label_crossfade", 110, 64,
     [](Film& f) {
       f.view = [](context& c, int step) {
         label(c, "en", 8, 6, step == 0 ? "Paused" : "Printing")->ContentTransition(linearContent(120));
         label(c, "zh", 8, 34, step == 0 ? "已暂停" : "正在打印")->ContentTransition(linearContent(120));
       };
       changeAt16(f, {16, 46, 76, 106, 136});
     }},
    {"film_match_thumbnail", 120, 70,
     [](Film& f) {
       f.view = [](context& c, int step) {
         // The two boxes have different keys and are never built in the same step, so the shared
         // Match name is what ties them together. Position, size and colour all differ between
         // them.
         ElementTransition t;
         t.Match = "photo";
         t.Colors = true;
         if (step == 0) {
           keyed(c, "thumb")->Absolute()->Left(6)->Top(6)->Size(20, 20)->Background(filmRed)->Transition(t);
         } else {
           keyed(c, "large")->Absolute()->Left(40)->Top(14)->Size(72, 48)->Background(filmBlue)->Transition(t);
         }
       };
       changeAt16(f, {16, 66, 116, 166, 216});
     }},
    {"film_color_restart", 60, 40,
     [](Film& f) {
       // The view holds a reference to this local array, so no frame may run once the scene's run
       // function has returned. The step is the index, which limits this scene to steps 0 to 2.
       const Color colors[] = {filmRed, filmBlue, green};
       f.view = [&colors](context& c, int step) {
         keyed(c, "swatch")->Absolute()->Left(10)->Top(8)->Size(40, 24)->Background(colors[step])->Border(
             3, slate)->Transition(ElementTransition{});
       };
       f.frameAt(0, 0);
       f.shoot(8, 0);
       f.frameAt(16, 1);
       f.shoot(66, 1);
       f.shoot(116, 1);
       f.frameAt(117, 2);  // restarted half-way, from the half-mixed colour
       // The shots at 167 and 217 come 50 and 100 ms after the restart, the same distances as 66
       // and 116 from the first change, so the two halves can be compared.
       f.shoot(167, 2);
       f.shoot(217, 2);
       f.shoot(320, 2);
     }},
    {"film_glide_retarget", 60, 130,
     [](Film& f) {
       f.view = [](context& c, int step) {
         c.newElement(kindBox)->Children([&] {
           // The spacer has no transition and takes its new height at once. It pushes the mover's
           // place in the layout from 0 to 100, and only the mover's own transition smooths that
           // out.
           c.newElement(kindBox)->Height(step == 1 ? 100 : 0);
           keyed(c, "mover")->Size(30, 20)->Background(filmBlue)->Transition(ElementTransition{});
         });
       };
       f.frameAt(0, 0);
       f.shoot(8, 0);
       f.frameAt(16, 1);
       f.shoot(66, 1);
       f.shoot(116, 1);
       f.frameAt(117, 0);  // changed mid-way: back up from where it is
       f.shoot(167, 0);
       f.shoot(217, 0);
       f.shoot(400, 0);
     }},
    {"film_resize_jump", 80, 60,
     [](Film& f) {
       f.view = [](context& c, int) {
         c.newElement(kindBox)->Children([&] {
           // No width is set and the step is ignored, so the only thing that changes between
           // frames is the room the window gives, from 80 to 50.
           keyed(c, "bar")->Height(20)->Background(filmBlue)->Transition(ElementTransition{});
         });
       };
       f.frameAt(0, 0);
       f.shoot(8, 0);
       f.win.host->w = 50;  // a resize shows the new layout at once
       f.shoot(16, 0);
       f.shoot(66, 0);
     }},
    {"film_enter_outermost", 90, 70,
     [](Film& f) {
       f.view = [](context& c, int step) {
         if (step == 0) return;
         ElementTransition t;
         t.Enter = std::make_shared<Motion>(Motion{0, 30, 0, false, 0, 0});
         // Card and inner first appear in the same frame with the same Enter motion, so the strip
         // would show it if inner moved on top of the card's own movement.
         keyed(c, "card")->Absolute()->Left(10)->Top(10)->Size(70, 50)->Background(slate)->Transition(t)->Children(
             [&] { keyed(c, "inner")->Size(30, 20)->Background(filmRed)->Transition(t); });
       };
       changeAt16(f, {16, 66, 116, 166, 240});
     }},
    {"film_collapse_column", 50, 90,
     [](Film& f) {
       f.view = [](context& c, int step) {
         ElementTransition t;
         t.Exit = std::make_shared<Motion>(Motion{0, 0, 0, true, 0, 0});
         c.newElement(kindBox)->Width(40)->Children([&] {
           keyed(c, "top")->Height(20)->Background(filmBlue)->Transition(t);
           // Leaving means no longer being built. Without this 30 high box, bottom's place in the
           // column goes from 50 to 20, while top's stays at 0.
           if (step == 0) keyed(c, "gone")->Height(30)->Background(filmRed)->Transition(t);
           keyed(c, "bottom")->Height(20)->Background(green)->Transition(t);
         });
       };
       changeAt16(f, {16, 66, 116, 166, 240});
     }},
    {"film_collapse_row", 110, 30,
     [](Film& f) {
       f.view = [](context& c, int step) {
         ElementTransition t;
         t.Exit = std::make_shared<Motion>(Motion{0, 0, 0, true, 0, 0});
         c.newElement(kindBox)->Row()->Height(24)->Children([&] {
           keyed(c, "left")->Size(30, 24)->Background(filmBlue)->Transition(t);
           // The same case along a row: right's place goes from 70 to 30 once this box is no
           // longer built.
           if (step == 0) keyed(c, "gone")->Size(40, 24)->Background(filmRed)->Transition(t);
           keyed(c, "right")->Size(30, 24)->Background(green)->Transition(t);
         });
       };
       changeAt16(f, {16, 66, 116, 166, 240});
     }},
    {"film_ghost_rebuilt", 60, 50,
     [](Film& f) {
       f.view = [](context& c, int step) {
         ElementTransition t;
         t.Exit = std::make_shared<Motion>(Motion{40, 0, 0, false, 0, 0});
         c.newElement(kindBox)->Children([&] {
           if (step == 0) keyed(c, "chip")->Size(30, 30)->Background(filmRed)->Transition(t);
         });
       };
       f.frameAt(0, 0);
       f.shoot(8, 0);
       f.frameAt(16, 1);
       f.shoot(66, 1);
       f.shoot(116, 1);
       f.frameAt(117, 0);  // built again while leaving: glides back from where it is
       f.shoot(167, 0);
       f.shoot(217, 0);
       f.shoot(400, 0);
     }},
    {"film_ghost_beneath", 90, 50,
     [](Film& f) {
       // The first chip leaves sliding right: its ghost starts beneath the
       // live chip that took its place and comes out from under it; when the
       // panel goes, the ghost goes with it at once.
       f.view = [](context& c, int step) {
         if (step == 2) return;
         ElementTransition t;
         t.Exit = std::make_shared<Motion>(Motion{50, 0, 0.4f, false, 0, 0});
         keyed(c, "panel")->Absolute()->Left(5)->Top(5)->Size(80, 40)->Row()->Background(slate)->Children([&] {
           if (step == 0) keyed(c, "leaving")->Size(30, 30)->Background(filmRed)->Transition(t);
           keyed(c, "staying")->Size(30, 30)->Background(filmBlue)->Transition(t);
         });
       };
       // Compares state pointers of ghosts with those in the hit list. With no ghost present it
       // passes without checking anything, so it has to be called while one is still leaving, here
       // 10 ms after the change.
       auto noGhostHit = [&f] {
         engine& e = *f.win.rt;
         for (const auto& [key, r] : e.trans) {
           if (!r->ghost) continue;
           for (const hit& h : e.hits) EXPECT_NE(h.st, r->ghost->st) << "a ghost is not hit";
         }
       };
       f.frameAt(0, 0);
       f.shoot(8, 0);
       f.frameAt(16, 1);
       f.shoot(26, 1);
       noGhostHit();
       f.shoot(40, 1);
       f.shoot(116, 1);
       f.shoot(170, 2);
     }},
    {"film_reduce_motion", 110, 64,
     [](Film& f) {
       // Boxes jump, a roll only fades, a match shows at once.
       f.win.host->prefs.ReduceMotion = true;
       f.view = [](context& c, int step) {
         label(c, "n", 8, 6, step == 0 ? "128" : "129")->ContentTransition(linearContent(120, true));
         ElementTransition t;
         t.Match = "photo";
         if (step == 0) {
           keyed(c, "thumb")->Absolute()->Left(60)->Top(6)->Size(14, 14)->Background(filmRed)->Transition(t);
         } else {
           keyed(c, "large")->Absolute()->Left(60)->Top(24)->Size(44, 34)->Background(filmBlue)->Transition(t);
         }
       };
       // These are the start, middle and end of the label's 120 ms; the boxes should look alike in
       // all three.
       changeAt16(f, {16, 76, 136});
     }},
};

TEST(Filmstrip, ScriptedScenesMatchTheirStrips) {
  for (const filmScene& s : scenes) {
    // A fresh window and clock for each scene keep preferences, sizes and running transitions from
    // leaking into the next one.
    Film f(s.w, s.h);
    s.run(f);
    std::string file = std::string(s.name) + ".png";
    EXPECT_TRUE(testsupport::MatchesGolden(f.strip, file, {.MaxDiff = 2, .Pixels = 0})) << s.name;
  }
}

}  // namespace
}  // namespace ui
