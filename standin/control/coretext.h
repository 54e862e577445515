// Test control of the stand-in's CoreText: which face a font object draws
// with, so that tests can tell which font the typesetter chose for a run.
//
//   cfType f = CFDictionaryGetValue(CTRunGetAttributes(run), kCTFontAttributeName);
//   EXPECT_EQ(standin::coretext::FamilyOf(f), "Noto Sans Hebrew");
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin::coretext {

// The main family name of the face a CTFont (an NSFont) draws with; empty
// for anything else.
std::string FamilyOf(uintptr_t font);
// Whether that face draws colour glyphs.
bool IsColorFont(uintptr_t font);
// The file of that face and the face's index in it; an empty path for font
// data added at run time or anything that is not a font.
std::string FileOf(uintptr_t font, int* index);
// The text units and glyph records that typesetters of this process have
// examined to suggest line breaks and make lines: a measure of work that
// tests compare across sizes of a paragraph.
uint64_t LineWork();
// A typesetter's line-break opportunities: for each UTF-16 unit offset 0..n,
// 0 where a line may not start, 1 where it may and 2 where it must.
std::vector<uint8_t> LineBreakFlags(uintptr_t typesetter);

}  // namespace standin::coretext
