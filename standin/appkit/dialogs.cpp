#include "standin/system/services.h"

namespace standin {
void declareDialogs() {}
}  // namespace standin
