#include <gtest/gtest.h>
#include <hb.h>

#include <string>
#include <vector>

#include "standin/coretext/coretext.h"

extern "C" {
struct CGRect {
  double x, y, w, h;
};
CGRect CTFontGetBoundingRectsForGlyphs(const void* font, uint32_t, const uint16_t* glyphs, CGRect* rects,
                                       long count);
}

namespace standin {
namespace {

// A font file with CFF outlines has its glyph boxes measured on FreeType's
// outline; they must be exactly the boxes HarfBuzz's own CFF reader gives, or
// every glyph image would move or change size.
TEST(GlyphBoxes, CFFFontFilesMeasureAsHarfBuzzDoes) {
  struct row {
    const char* family;
    int weight;
  };
  for (const row& r : {row{"Noto Sans CJK SC", 400}, row{"Noto Sans CJK SC", 700}, row{"Noto Serif CJK SC", 400}}) {
    FaceRef face = fontdb::best(fontdb::family(r.family), r.weight, false);
    ASSERT_TRUE(face) << r.family;
    ASSERT_TRUE(face->boxesFromOutline()) << r.family;
    // HarfBuzz's measure, from a face of its own over the same file.
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(face->file.c_str());
    ASSERT_TRUE(blob);
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(face->index));
    hb_font_t* hbFont = hb_font_create(hbFace);
    const unsigned upem = hb_face_get_upem(hbFace), glyphs = hb_face_get_glyph_count(hbFace);
    hb_font_set_scale(hbFont, static_cast<int>(upem), static_cast<int>(upem));
    FontObj* font = newFont(face, upem);  // a point a design unit
    int compared = 0, mismatched = 0;
    std::vector<unsigned> sample = {glyphs - 1, glyphs};  // the last glyph, and one past the end
    for (unsigned g = 0; g < glyphs; g += 7) sample.push_back(g);
    for (unsigned g : sample) {
      hb_glyph_extents_t e{};
      CGRect want{0, 0, 0, 0};
      if (hb_font_get_glyph_extents(hbFont, g, &e) && e.width != 0 && e.height != 0) {
        want = {double(e.x_bearing), double(e.y_bearing + e.height), double(e.width), double(-e.height)};
      }
      auto glyph = static_cast<uint16_t>(g);
      CGRect got{-1, -1, -1, -1};
      CTFontGetBoundingRectsForGlyphs(font, 0, &glyph, &got, 1);
      compared++;
      if (got.x != want.x || got.y != want.y || got.w != want.w || got.h != want.h) {
        if (++mismatched <= 5) {
          ADD_FAILURE() << r.family << " " << r.weight << " glyph " << g << ": (" << got.x << ", " << got.y << ", "
                        << got.w << ", " << got.h << ") want (" << want.x << ", " << want.y << ", " << want.w << ", "
                        << want.h << ")";
        }
      }
    }
    EXPECT_GT(compared, 9000) << r.family;
    EXPECT_EQ(mismatched, 0) << r.family;
    releaseObj(font);
    hb_font_destroy(hbFont);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
  }
}

TEST(GlyphBoxes, OtherFontsKeepHarfBuzzsMeasure) {
  FaceRef sans = fontdb::system(false, 400, false);
  ASSERT_TRUE(sans);
  EXPECT_FALSE(sans->boxesFromOutline()) << sans->file << ": TrueType outlines";
}

}  // namespace
}  // namespace standin
