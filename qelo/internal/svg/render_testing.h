// Helpers shared by the renderer's tests: parse a document that must parse,
// draw it as Doc::Draw does or with a renderer the test sets up, and read a
// pixel.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/strings.h"
#include "qelo/internal/svg/render.h"
#include "qelo/internal/svg/svg.h"

namespace svg {

inline Doc parse(const std::string& text) {
  base::Result<Doc> d = Parse(text);
  EXPECT_TRUE(d.ok()) << d.error().Text();
  return d.ok() ? *d : Doc{};
}

// Draws into a fresh transparent image and returns its bytes.
inline std::vector<uint8_t> render(const Doc& d, int w, int h, Color cur = {0, 0, 0, 255}, bool stretch = false) {
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4, 0);
  d.Draw(RGBA{pix.data(), w * 4, {0, 0, w, h}}, cur, stretch);
  return pix;
}

inline rgba8 pixel(const std::vector<uint8_t>& pix, int w, int x, int y) {
  const uint8_t* p = pix.data() + (static_cast<size_t>(y) * w + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Draws a document as Doc::draw does, with the budgets the test gives the
// renderer, into a w × h transparent picture; whole takes what the draw
// answers.
inline std::vector<uint8_t> drawWith(renderer& r, const Doc& d, int w, int h, bool* whole = nullptr) {
  r.w = w, r.h = h;
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4, 0);
  bool drawn = r.draw(*d.root, viewBoxTransform(d.view, d.par, w, h), [&](const layer& l) {
    for (int y = l.dirty.y0; y < l.dirty.y1; y++) {
      std::memcpy(&pix[(static_cast<size_t>(y) * w + l.dirty.x0) * 4], l.at(l.dirty.x0, y),
                  static_cast<size_t>(l.dirty.width()) * 4);
    }
  });
  if (whole != nullptr) *whole = drawn;
  return pix;
}

// Ten to the power of five instances of a stroked 100-point path, the
// instances of each level one unit apart.
inline std::string manyInstances() {
  std::string doc = "<svg viewBox=\"0 0 100 100\"><defs><path id=\"l0\" fill=\"none\" stroke=\"black\" d=\"M0 0";
  for (int i = 1; i < 100; i++) doc += " L" + std::to_string(i * 37 % 101) + " " + std::to_string(i * 53 % 103);
  doc += "\"/>";
  for (int level = 1; level <= 5; level++) {
    doc += "<g id=\"l" + std::to_string(level) + "\">";
    for (int i = 0; i < 10; i++) doc += "<use href=\"#l" + std::to_string(level - 1) + "\" x=\"" + std::to_string(i) + "\"/>";
    doc += "</g>";
  }
  return doc + "</defs><use href=\"#l5\"/></svg>";
}

// Layers of a radial gradient over the whole picture: two thousand of them
// are more work than a draw may do.
inline std::string radialLayers(int layers) {
  std::string doc =
      "<svg viewBox=\"0 0 8 8\"><radialGradient id=\"g\"><stop stop-color=\"red\"/><stop offset=\"1\" stop-color=\"blue\"/>"
      "</radialGradient>";
  for (int i = 0; i < layers; i++) doc += "<rect width=\"8\" height=\"8\" fill=\"url(#g)\"/>";
  return doc + "</svg>";
}

// count circles of radius r about (cx, cy) painted with paint, then a
// polyline and a rect, on a 256 × 256 canvas.
inline std::string circlesThenShapes(int count, double r, double cx, double cy, const std::string& paint) {
  std::string doc = "<svg viewBox=\"0 0 256 256\">";
  const std::string circle = "<circle cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\" r=\"" +
                             std::to_string(r) + "\" " + paint + "/>";
  for (int i = 0; i < count; i++) doc += circle;
  return doc +
         "<polyline points=\"10,10 100,60 200,20\" fill=\"none\" stroke=\"blue\" stroke-width=\"4\"/>"
         "<rect x=\"20\" y=\"120\" width=\"40\" height=\"40\" fill=\"lime\"/></svg>";
}

// A use of g0, where each gI uses gI+1 and the last link is a rect: a
// chain of references as deep as links.
inline std::string useChain(int links) {
  std::string doc = "<svg viewBox=\"0 0 8 8\"><defs>";
  for (int i = 0; i < links; i++) {
    doc += "<g id=\"g" + std::to_string(i) + "\"><use href=\"#g" + std::to_string(i + 1) + "\"/></g>";
  }
  doc += "<rect id=\"g" + std::to_string(links) + "\" width=\"8\" height=\"8\" fill=\"green\"/></defs>";
  return doc + "<use href=\"#g0\"/><rect width=\"4\" height=\"4\" fill=\"blue\"/></svg>";
}

// A rect inside groups nested levels deep below the root.
inline std::string nestedGroups(int levels) {
  std::string open, close;
  for (int i = 0; i < levels; i++) open += "<g>", close += "</g>";
  return "<svg viewBox=\"0 0 8 8\">" + open + "<rect width=\"8\" height=\"8\" fill=\"green\"/>" + close + "</svg>";
}

// A rect painted by the first of links gradients, each naming the next
// through href; only the last has stops.
inline std::string gradientChain(int links) {
  std::string doc = "<svg viewBox=\"0 0 8 8\">";
  for (int i = 0; i < links; i++) {
    doc += "<linearGradient id=\"g" + std::to_string(i) + "\" href=\"#g" + std::to_string(i + 1) + "\">";
    if (i == links - 1) doc += "<stop stop-color=\"green\"/>";
    doc += "</linearGradient>";
  }
  return doc + "<rect width=\"8\" height=\"8\" fill=\"url(#g0)\"/></svg>";
}

// A rect after a sheet of 4,096 rules for a class no element has, and one
// more rule.
inline std::string rulesThen(const std::string& last) {
  return "<svg viewBox=\"0 0 8 8\"><style>" + base::Repeat(".unused{fill:red}", 4096) + last +
         "</style><rect width=\"8\" height=\"8\"/></svg>";
}

// A zigzag 64 units wide and 40 high, stroked with the dash pattern.
inline std::string dashedZigzag(const std::string& dashes) {
  std::string zigzag = "M0 0";
  for (int i = 1; i <= 40; i++) zigzag += (i % 2 ? " L64 " : " L0 ") + std::to_string(i);
  return "<svg viewBox=\"0 0 64 64\"><path d=\"" + zigzag + "\" fill=\"none\" stroke=\"red\" stroke-dasharray=\"" +
         dashes + "\"/></svg>";
}

// count dots, each stroked as a disc of 256 outline points: 8,192 of them
// make an outline as large as a stroke may have.
inline std::string wideDots(int count) {
  return "<svg viewBox=\"0 0 8 8\"><path d=\"" + base::Repeat("M4 4Z", count) +
         "\" stroke=\"red\" stroke-width=\"4000\" stroke-linecap=\"round\"/></svg>";
}

// Path data of count curves side by side, each of a thousand segments when
// drawn at a scale of 1/4 or more, yet near enough to the canvas at a scale
// of 8 for coverage to take its points as they are: past 1,049 of them,
// flattening meets its cap.
inline std::string longCurves(int count) { return "M0 0" + base::Repeat(" c0 1e6 1 1e6 1 0", count); }

// leaf, then levels of groups each using the level below twice: 2^levels
// instances of leaf, and after them a plain rect.
inline std::string doublingChain(int levels, const std::string& leaf) {
  std::string doc = "<svg viewBox=\"0 0 64 64\"><defs><g id=\"l0\">" + leaf + "</g>";
  for (int level = 1; level <= levels; level++) {
    const std::string below = "<use href=\"#l" + std::to_string(level - 1) + "\"/>";
    doc += "<g id=\"l" + std::to_string(level) + "\">" + below + below + "</g>";
  }
  doc += "</defs><use href=\"#l" + std::to_string(levels) + "\"/>";
  return doc + "<rect x=\"8\" width=\"8\" height=\"8\" fill=\"blue\"/></svg>";
}

}  // namespace svg
