/*
 * Checks transform values by themselves and then as they act on laid-out elements. The first tests
 * look at the stored form: which results stay unset, which carry a 4x4 matrix, and which inputs
 * panic. The later ones flatten perspective maps and compare them with the projection formula, or
 * build a one-element tree and ask where a local point is painted. The last follows a turned-away
 * element through to the tree's hit list. Exact comparisons are used where the entries must come
 * out without rounding, tolerances elsewhere.
 */
#include "qelo/ui/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/errors.h"
#include "qelo/ui/layout_testing.h"

namespace ui {
namespace {

using namespace layouttest;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// Repeats the text of a constant that is private to the implementation, so a change of wording
// there has to be made here too.
constexpr const char* finiteMsg = "ui: transform values must be finite";
constexpr const char* distanceMsg = "ui: Perspective's distance must be positive";

// Relies on base::Panic throwing base::PanicError; an exception of another type passes through and
// fails the test.
std::string panicOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::PanicError& p) {
    return p.message();
  }
  return "";
}

// Asks for the unset form and not merely for a map that moves nothing: RotationX(0) holds an
// identity matrix and does not qualify.
bool identity(const Transform& t) { return !t.d3 && !t.m.Set; }

TEST(Transform, ConstructorsKeepIdentitiesUnsetAndQuarterTurnsExact) {
  EXPECT_TRUE(identity(Translation(0, 0)));
  EXPECT_TRUE(identity(Scaling(1, 1)));
  EXPECT_TRUE(identity(Rotation(360)));
  EXPECT_TRUE(identity(Rotation(-720)));
  EXPECT_TRUE(identity(Skewing(0, 0)));
  // Composing two unset maps must not set the result, or elements with no visible transform would
  // lose the early return in transformAt.
  EXPECT_TRUE(identity(Translation(0, 0).Then(Scaling(1, 1))));

  struct turn {
    float deg, A, B, C, D;
  };
  // A and B are where the x axis lands, C and D the y axis. At 90 degrees x goes to (0, 1), which
  // is down in the window, so positive angles turn clockwise. Angles a full turn apart must give
  // equal entries, as 270 and -90 do.
  for (turn t : {turn{90, 0, 1, -1, 0}, turn{270, 0, -1, 1, 0}, turn{-90, 0, -1, 1, 0}, turn{540, -1, 0, 0, -1},
                 turn{-180, -1, 0, 0, -1}}) {
    scene::Affine m = Rotation(t.deg).m;
    EXPECT_TRUE(m.Set) << t.deg;
    EXPECT_EQ(m.A, t.A) << t.deg;
    EXPECT_EQ(m.B, t.B) << t.deg;
    EXPECT_EQ(m.C, t.C) << t.deg;
    EXPECT_EQ(m.D, t.D) << t.deg;
  }

  // The tangent of 90 degrees in double precision is large but finite.
  scene::Affine sk = Skewing(90, 0).m;
  // C carries the x skew, since x' = A * x + C * y, and B the y skew, which is zero here.
  EXPECT_GT(sk.C, 1e16f);
  EXPECT_LT(sk.C, 1.7e16f);
  EXPECT_EQ(sk.B, 0);

  Transform rx = RotationX(0);
  ASSERT_TRUE(rx.d3);
  // The matrix is kept, yet its flat form is recognised as the identity and left unset.
  EXPECT_FALSE(rx.flat().Set);
  EXPECT_TRUE(rx.Then(Translation(3, 4)).d3) << "a 3D transform stays 3D";
}

TEST(Transform, UsageErrorsPanicWithTheirMessages) {
  struct row {
    const char* name;
    std::function<void()> f;
    const char* want;
  };
  // Where two checks could refuse a value, the message shows which ran first: NaN and infinity
  // stop at the finite test, while -5 passes it and fails on distance. The overflow rows multiply
  // two finite scales to 1e60, far above the float limit of about 3.4e38.
  std::vector<row> rows = {
      {"Translation NaN", [] { Translation(nan, 0); }, finiteMsg},
      {"Scaling infinity", [] { Scaling(1, -inf); }, finiteMsg},
      {"Rotation NaN", [] { Rotation(nan); }, finiteMsg},
      {"Skewing NaN", [] { Skewing(0, nan); }, finiteMsg},
      {"RotationX infinity", [] { RotationX(inf); }, finiteMsg},
      {"RotationY NaN", [] { RotationY(nan); }, finiteMsg},
      {"Perspective NaN is tested as finite first", [] { Perspective(nan); }, finiteMsg},
      {"Perspective infinity", [] { Perspective(inf); }, finiteMsg},
      {"Perspective 0", [] { Perspective(0); }, distanceMsg},
      {"Perspective -5", [] { Perspective(-5); }, distanceMsg},
      {"2D Then overflows", [] { Scaling(1e30f, 1).Then(Scaling(1e30f, 1)); }, finiteMsg},
      {"3D Then overflows", [] { RotationY(10).Then(Scaling(1e30f, 1)).Then(Scaling(1e30f, 1)); }, finiteMsg},
  };
  for (const row& r : rows) EXPECT_EQ(panicOf(r.f), r.want) << r.name;

  // A refused setter leaves the element as it was.
  Tree t;
  t.frame([&](context& c) {
    node* n = sized(c, 10, 10);
    // Accepted, as 1e30 fits a float; the same call again overflows inside Then, before the
    // assignment, so A keeps its value.
    n->Scale(1e30f, 1);
    EXPECT_EQ(panicOf([&] { n->Scale(1e30f, 1); }), finiteMsg);
    EXPECT_EQ(n->transform.m.A, 1e30f);
    // The first value is good and only the second is refused, which shows that nothing is written
    // until both have passed.
    EXPECT_EQ(panicOf([&] { n->TransformOrigin(0.25f, nan); }), finiteMsg);
    EXPECT_FALSE(n->originSet);
    EXPECT_EQ(panicOf([&] { n->Perspective(-1); }), distanceMsg);
    EXPECT_FALSE(n->transform.d3);
  });
}

// One 100 x 100 element at (50, 40) of a 300 x 200 window, set up by set;
// returns where its laid-out local point (lx, ly) is painted.
struct painted {
  // Has to outlive the uses of n, which points into this tree.
  Tree t;
  node* n = nullptr;
  explicit painted(const std::function<void(node*)>& set) {
    t.frame([&](context& c) {
      box(c, {}, [&] {
        n = box(c, [&](node* b) {
          b->flags |= flagAbsolute;
          b->inset[3] = pt(50), b->inset[0] = pt(40);
          b->width = b->height = pt(100);
          set(b);
        });
      });
    });
  }
  // Takes coordinates relative to the element's own top-left corner: without a transform, (0, 0)
  // gives (50, 40).
  Point at(float lx, float ly) const { return n->LocalToWindow(lx, ly); }
};

TEST(Transform, SettersComposeInOrderAboutTheOrigin) {
  struct row {
    const char* name;
    std::function<void(node*)> set;
    Point local, want;
  };
  // The centre sits at (100, 90) and scales act on offsets from it. Translating by 10 and then
  // doubling moves the centre by 20, to 120; doubling first leaves it and then adds 10. The
  // corner's offset (-50, -50) doubles to (-100, -100), which lands on (0, -10).
  std::vector<row> rows = {
      {"none: the laid-out point", [](node*) {}, {0, 0}, {50, 40}},
      {"Translate then Scale shifts 20", [](node* n) { n->Translate(10, 0)->Scale(2, 2); }, {50, 50}, {120, 90}},
      {"Scale then Translate shifts 10", [](node* n) { n->Scale(2, 2)->Translate(10, 0); }, {50, 50}, {110, 90}},
      {"Scale about the centre keeps it", [](node* n) { n->Scale(2, 2); }, {50, 50}, {100, 90}},
      {"Scale about the centre doubles a corner's offset", [](node* n) { n->Scale(2, 2); }, {0, 0}, {0, -10}},
      {"origin (0, 0) keeps the top-left corner",
       [](node* n) {
         // The origin is read when the map is built and not by the setters, so it also governs
         // transforms set before it.
         n->TransformOrigin(0, 0);
         n->Scale(2, 2);
       },
       {0, 0}, {50, 40}},
      {"origin (0, 0) doubles the far corner",
       [](node* n) {
         // The far corner is 100 from the origin both ways, so doubling puts it at 50 + 200 and 40
         // + 200.
         n->TransformOrigin(0, 0);
         n->Scale(2, 2);
       },
       {100, 100}, {250, 240}},
      {"Transform replaces what came before", [](node* n) { n->Translate(5, 5)->Transform(Translation(1, 0)); }, {0, 0}, {51, 40}},
      {"Transform of the zero value removes all", [](node* n) { n->Translate(5, 5)->Transform({}); }, {0, 0}, {50, 40}},
      {"setters after Transform append", [](node* n) { n->Transform(Translation(1, 0))->Translate(0, 2); }, {0, 0}, {51, 42}},
      {"quarter turn clockwise about the centre", [](node* n) { n->Transform(Rotation(90)); }, {0, 0}, {150, 40}},
      {"Perspective alone changes nothing", [](node* n) { n->Perspective(500); }, {0, 0}, {50, 40}},
  };
  for (const row& r : rows) {
    painted p(r.set);
    Point got = p.at(r.local.X, r.local.Y);
    EXPECT_FLOAT_EQ(got.X, r.want.X) << r.name;
    EXPECT_FLOAT_EQ(got.Y, r.want.Y) << r.name;
  }
}

TEST(Transform, RotateYThenPerspectiveFlattensAsTheAnalyticProjection) {
  const float deg = 30, d = 500;
  const double a = deg * M_PI / 180;
  scene::Affine f = RotationY(deg).Then(Perspective(d)).flat();
  ASSERT_TRUE(f.Set);
  EXPECT_FLOAT_EQ(f.A, float(std::cos(a)));
  EXPECT_EQ(f.D, 1);
  // RotationY gives a point depth -x * sin(a), and Perspective makes w = 1 - z / d, hence the
  // positive sin(a) / d.
  EXPECT_FLOAT_EQ(f.G, float(std::sin(a) / d));
  for (float v : {f.B, f.C, f.X, f.Y, f.H}) EXPECT_EQ(v, 0);

  // The reverse order is the plain orthographic rotation.
  scene::Affine o = Perspective(d).Then(RotationY(deg)).flat();
  EXPECT_FLOAT_EQ(o.A, float(std::cos(a)));
  // Applied first, the perspective sees only z = 0 and has no effect; the turn then gives depth
  // that nothing projects.
  EXPECT_EQ(o.G, 0);
  EXPECT_FALSE(Perspective(d).flat().Set);

  // On an element the vanishing point is its centre (100, 90): a point x
  // from it is painted at (x cos a, y) / (1 + x sin a / d).
  painted p([&](node* n) { n->RotateY(deg)->Perspective(d); });
  for (Point q : {Point{0, 0}, Point{100, 0}, Point{100, 100}, Point{30, 70}}) {
    // For the corner (100, 0), x = 50 and y = -50, so w = 1.05 and the point is painted near
    // (141.2, 42.4).
    double x = q.X - 50, y = q.Y - 50, w = 1 + x * std::sin(a) / d;
    Point got = p.at(q.X, q.Y);
    EXPECT_NEAR(got.X, 100 + x * std::cos(a) / w, 1e-3) << q.X << "," << q.Y;
    EXPECT_NEAR(got.Y, 90 + y / w, 1e-3) << q.X << "," << q.Y;
  }
  // The side turned away (x sin a > 0) shrinks, the other grows.
  EXPECT_LT(p.at(100, 50).X - 100, 100 - p.at(0, 50).X);
}

// Moved 400 points left and then turned, the element lies wholly behind the
// eye: flattening keeps the matrix's negative last element, and with it
// where the eye is, also through further composition.
TEST(Transform, APlaneBehindTheEyeStaysBehindWhenFlattened) {
  // At the element's origin w = 1 - 400 * sin(35) / 200, about -0.15, and even 30 points to the
  // right it is still about -0.06.
  Transform t = Translation(-400, 0).Then(RotationY(35)).Then(Perspective(200));
  scene::Affine f = t.flat();
  EXPECT_TRUE(f.Negated);
  // RotationX(0) changes no point but forces the 4x4 path, so the sign has to survive mat4() and a
  // second flattening.
  scene::Affine again = Transform{f, nullptr}.Then(RotationX(0)).flat();
  for (Point p : {Point{-30, -30}, Point{30, -30}, Point{0, 0}, Point{-30, 30}, Point{30, 30}}) {
    EXPECT_LT(f.W(p.X, p.Y), 0) << p.X << "," << p.Y;
    EXPECT_LT(again.W(p.X, p.Y), 0) << p.X << "," << p.Y;
  }
  // Moved right instead, it lies in front.
  EXPECT_GT(Translation(400, 0).Then(RotationY(35)).Then(Perspective(200)).flat().W(0, 0), 0);
}

TEST(Transform, DegenerateMatrixCollapsesOntoTheOrigin) {
  // No constructor yields w = 0 at (3, 3); a shared matrix still may.
  mat4 m{};
  // Built member by member, as the constructors offer no way to reach a zero last entry.
  Transform t{{}, std::make_shared<const mat4>(m)};
  scene::Affine f = t.flat();
  // Unset would mean the identity, and the element would be painted in place instead of
  // collapsing.
  EXPECT_TRUE(f.Set);
  for (float v : {f.A, f.B, f.C, f.D, f.X, f.Y, f.G, f.H}) EXPECT_EQ(v, 0);
}

TEST(Transform, BackFacesHideTheElementAndItsChildren) {
  struct row {
    const char* name;
    std::function<void(node*)> set;
    bool hidden;
  };
  // At 90 degrees the cosine rounds to a tiny positive number, so the edge-on plane does not count
  // as turned away. Two half turns multiply back to a front face. The mirroring scale has no 4x4
  // matrix, and facesAway answers false for it at once.
  std::vector<row> rows = {
      {"RotateY(180)", [](node* n) { n->RotateY(180); }, true},
      {"RotateX(180)", [](node* n) { n->RotateX(180); }, true},
      {"RotateY(0)", [](node* n) { n->RotateY(0); }, false},
      {"RotateY(90)", [](node* n) { n->RotateY(90); }, false},
      {"RotateY(180) then RotateY(180)", [](node* n) { n->RotateY(180)->RotateY(180); }, false},
      {"a mirroring Scale(-1, 1) is 2D", [](node* n) { n->Scale(-1, 1); }, false},
  };
  for (const row& r : rows) {
    Tree t;
    node *n = nullptr, *kid = nullptr;
    t.frame([&](context& c) {
      n = box(c, [&](node* b) {
        b->width = b->height = pt(100);
        b->flags |= flagClicks;
        r.set(b);
        b->BackfaceHidden();
      }, [&] { kid = sized(c, 20, 20); });
    });
    EXPECT_EQ(facesAway(n->transform), r.hidden) << r.name;
    bool nHit = false, kidHit = false;
    // The child has no transform of its own, so its absence from the list shows that hiding the
    // parent takes the children along.
    for (const hit& h : t.rt().hits) {
      nHit |= h.st == n->st;
      kidHit |= h.st == kid->st;
    }
    EXPECT_EQ(nHit, !r.hidden) << r.name;
    EXPECT_EQ(kidHit, !r.hidden) << r.name;
    if (r.hidden) EXPECT_EQ(n->st->vw, 0) << r.name;
  }
  // Without BackfaceHidden a turned element stays.
  Tree t;
  node* n = nullptr;
  t.frame([&](context& c) { n = box(c, [](node* b) { b->width = b->height = pt(100), b->RotateY(180); }); });
  // The same half turn that hid the element above leaves it a visible width here, since facing
  // away matters only once BackfaceHidden is set.
  EXPECT_GT(n->st->vw, 0);
}

}  // namespace
}  // namespace ui
