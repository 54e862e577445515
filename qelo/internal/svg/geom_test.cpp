/*
 * Checks how numbers and transform lists are read from text, and how matrices and boxes behave on
 * ordinary and extreme input. Table tests give the source text as the failure message, so a
 * failing row names itself. Parsed transforms are compared within a small tolerance, because
 * sines, cosines and tangents carry rounding; results that doubles hold exactly are compared for
 * equality.
 */
#include "qelo/internal/svg/geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace svg {
namespace {

// A tol of 0 asks for equal fields, and a NaN on one side fails at any tolerance.
void expectMatrix(const matrix& got, const matrix& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.a, want.a, tol) << what;
  EXPECT_NEAR(got.b, want.b, tol) << what;
  EXPECT_NEAR(got.c, want.c, tol) << what;
  EXPECT_NEAR(got.d, want.d, tol) << what;
  EXPECT_NEAR(got.e, want.e, tol) << what;
  EXPECT_NEAR(got.f, want.f, tol) << what;
}

TEST(SvgNumber, Grammar) {
  struct Case {
    std::string text;
    bool ok;
    double value;
    // The index where the scanner rests afterwards. "-.5e-3x" stops at 6, on the x; "1e" reads 1
    // and stops at 1, since an exponent without digits is given back.
    std::ptrdiff_t stop;
  } cases[] = {
      {"-.5e-3x", true, -0.0005, 6}, {"1e400", false, 0, 0}, {"1e-400", true, 0, 6},
      {".", false, 0, 0},            {"+", false, 0, 0},     {"-.", false, 0, 0},
      {"e5", false, 0, 0},           {"", false, 0, 0},      {"1e", true, 1, 1},
      {"2e+x", true, 2, 1},          {"1.5.5", true, 1.5, 3}, {"5.", true, 5, 2},
      {".5", true, 0.5, 2},          {"+3", true, 3, 2},     {"10px", true, 10, 2},
      {"1e2.5", true, 100, 3},       {" 1", false, 0, 0},
  };
  for (const Case& c : cases) {
    scanner sc{c.text};
    std::optional<double> v = sc.number();
    EXPECT_EQ(v.has_value(), c.ok) << c.text;
    if (v) {
      EXPECT_EQ(*v, c.value) << c.text;
    }
    // Checked after failures too: a refused number must leave the index at 0, even for "1e400",
    // whose grammar is good but whose value overflows.
    EXPECT_EQ(sc.i, c.stop) << c.text;
  }
}

TEST(SvgNumber, SubnormalIsKept) {
  // Below the smallest normal double, about 2.2e-308, yet still representable, so it must not
  // collapse to 0 as "1e-400" does.
  scanner sc{std::string_view("4e-320")};
  std::optional<double> v = sc.number();
  ASSERT_TRUE(v);
  EXPECT_GT(*v, 0);
  EXPECT_EQ(std::fpclassify(*v), FP_SUBNORMAL);
}

TEST(SvgNumber, Lists) {
  struct Case {
    std::string text;
    // The numbers read before the first fault. "10-5.5.5e1" needs no separators: a sign or a
    // second point starts the next number. In "1,,2" the second comma ends the list.
    std::vector<double> want;
  } cases[] = {
      {"10-5.5.5e1", {10, -5.5, 5}},
      {"1 2 x 3", {1, 2}},
      {"1,,2", {1}},
      {" 1 ,2\t,\n3", {1, 2, 3}},
      {"x", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(numbers(c.text), c.want) << c.text;
}

TEST(SvgTransform, Lists) {
  // Serves as the cosine as well, since the two agree at 45 degrees well within the tolerance.
  const double s45 = std::sin(45 * 3.141592653589793 / 180);
  struct Case {
    std::string text;
    matrix want;
  } cases[] = {
      {"", identity},
      {" , ", identity},
      {"translate(10) scale(2)", {2, 0, 0, 2, 10, 0}},
      {"translate(10,20)translate(5)", {1, 0, 0, 1, 15, 20}},
      {"translate(,5,)", {1, 0, 0, 1, 5, 0}},
      {"scale(2,3)", {2, 0, 0, 3, 0, 0}},
      {"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}},
      {"rotate (45)", {s45, s45, -s45, s45, 0, 0}},
      {"skewX(45)", {1, 0, 1, 1, 0, 0}},
      {"skewY(45)", {1, 1, 0, 1, 0, 0}},
      // Every fault drops the whole list.
      {"scale(2) foo(1)", identity},
      {"rotate(45 1)", identity},
      {"matrix(1 0 0 1 0)", identity},
      {"matrix(1 0 0 1 0 0 0)", identity},
      {"scale()", identity},
      {"translate(10px)", identity},
      {"rotate(45deg)", identity},
      {"translate(1 2 3)", identity},
      {"scale(2", identity},
      {"Rotate(45)", identity},
      {"scale(2),,scale(3)", identity},
  };
  for (const Case& c : cases) expectMatrix(parseTransform(c.text), c.want, 1e-12, c.text);
}

TEST(SvgTransform, RotationsUseComputedSineAndCosine) {
  matrix r = parseTransform("rotate(90)");
  EXPECT_EQ(r.a, std::cos(90 * 3.141592653589793 / 180));
  // The cosine of a rounded quarter turn is about 6e-17; the parser must not snap it to 0.
  EXPECT_NE(r.a, 0);
  EXPECT_EQ(r.b, 1);
  // The centre of a rotation maps to itself, apart from rounding.
  point fixed = parseTransform("rotate(90 10 10)").apply({10, 10});
  EXPECT_NEAR(fixed.x, 10, 1e-12);
  EXPECT_NEAR(fixed.y, 10, 1e-12);
  EXPECT_EQ(parseTransform("translate(10) scale(2)").apply({1, 0}).x, 12);
}

TEST(SvgMatrix, InvertAndStretch) {
  // The determinant is 2 · 0 − 0 · 0 = 0; a failed inversion hands back the identity along with
  // false.
  auto [bad, badOK] = matrix{2, 0, 0, 0, 5, 5}.invert();
  EXPECT_FALSE(badOK);
  expectMatrix(bad, identity, 0, "singular");
  auto [inv, ok] = matrix{2, 0, 0, 4, 10, 20}.invert();
  EXPECT_TRUE(ok);
  // The offsets are −10 / 2 and −20 / 4; powers of two divide exactly, hence the tolerance of 0.
  expectMatrix(inv, {0.5, 0, 0, 0.25, -5, -5}, 0, "scale");
  EXPECT_FALSE((matrix{1e200, 0, 0, 1e200, 0, 0}.invert().second)) << "infinite determinant";
  EXPECT_FALSE((matrix{NAN, 0, 0, 1, 0, 0}.invert().second));
  // The determinant, 1e-300, is tiny but neither zero nor infinite.
  EXPECT_TRUE((matrix{1e-200, 0, 0, 1e-100, 0, 0}.invert().second)) << "no tolerance";

  EXPECT_EQ((matrix{3, 0, 0, 4, 9, 9}.stretch()), 4);
  EXPECT_NEAR(parseTransform("rotate(30)").stretch(), 1, 1e-15);
  EXPECT_EQ((matrix{0, 0, 0, 0, 5, 5}.stretch()), 0);
  EXPECT_EQ((matrix{-3, 0, 0, 2, 0, 0}.stretch()), 3);
}

TEST(SvgMatrix, ProductAppliesTheArgumentFirst) {
  // The point (1, 1) is doubled to (2, 2) and then moved to (12, 2); the other order would give x
  // = 22.
  matrix m = translate(10, 0).mul(matrix{2, 0, 0, 2, 0, 0});
  point p = m.apply({1, 1});
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 2);
}

TEST(SvgBox, UnionAndTransform) {
  box u = box{0, 0, 0, 0}.union_(box{5, 5, 1, 1});
  EXPECT_EQ(u.x, 0);
  EXPECT_EQ(u.y, 0);
  EXPECT_EQ(u.w, 6);
  EXPECT_EQ(u.h, 6);
  // The corners land at (0, 0), (7.07, 7.07), (0, 14.14) and (−7.07, 7.07), and the result is the
  // upright box around them.
  box t = box{0, 0, 10, 10}.transform(parseTransform("rotate(45)"));
  EXPECT_NEAR(t.x, -7.0710678118654755, 1e-12);
  EXPECT_NEAR(t.y, 0, 1e-12);
  EXPECT_NEAR(t.w, 14.142135623730951, 1e-12);
  EXPECT_NEAR(t.h, 14.142135623730951, 1e-12);
  box inf = box{0, 0, 1, 1}.union_(box{-INFINITY, NAN, 1, 1});
  EXPECT_TRUE(std::isinf(inf.x)) << "an infinity wins over NaN";
  EXPECT_TRUE(std::isnan(inf.y));
}

}  // namespace
}  // namespace svg
