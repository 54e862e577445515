// The WebSocket side of the fake cloud service.
#include "testsupport/fake_cloud.h"

#include "base/http_server.h"

namespace testsupport {

// Filled in by the WebSocket server once base offers one.
void FakeCloud::Drop() {}

}  // namespace testsupport
