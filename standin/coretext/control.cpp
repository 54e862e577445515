/*
 * Answers test questions about a font passed as an integer handle; where fontOf finds no font, the
 * answers are an empty string, false and index 0 rather than a failure.
 */
#include "standin/control/coretext.h"

#include "standin/coretext/coretext.h"

namespace standin::coretext {

std::string FamilyOf(uintptr_t font) {
  FontObj* f = fontOf(reinterpret_cast<const void*>(font));
  return f && !f->face->families.empty() ? f->face->families.front() : "";
}

bool IsColorFont(uintptr_t font) {
  FontObj* f = fontOf(reinterpret_cast<const void*>(font));
  return f && f->face->color;
}

std::string FileOf(uintptr_t font, int* index) {
  FontObj* f = fontOf(reinterpret_cast<const void*>(font));
  if (index) *index = f ? f->face->index : 0;
  return f ? f->face->file : "";
}

}  // namespace standin::coretext
