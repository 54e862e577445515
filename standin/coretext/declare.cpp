// The stand-in's CoreText, CoreGraphics and the user defaults, declared once
// when the library loads, after Foundation.
#include "standin/coregraphics/coregraphics.h"
#include "standin/coretext/coretext.h"

namespace standin {

void declareCoreText() {
  declareCoreTextConstants();
  declareFontClasses();
  declareTypesetterClasses();
  declareCoreGraphicsClasses();
  declareDefaults();
}

}  // namespace standin
