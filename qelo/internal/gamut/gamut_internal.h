// Conversions between Oklab and a target space's linear components, visible to the tests.
#pragma once

#include "qelo/internal/gamut/gamut.h"

namespace gamut {

RGB toSpace(int space, double L, double a, double b);
Lab fromSpace(int space, double r, double g, double b);

}  // namespace gamut
