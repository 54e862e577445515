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

}  // namespace standin::coretext
