// The stand-in's notification centres, for emulated classes that post.
#pragma once

#include <cstddef>
#include <string_view>

#include "standin/objc/runtime.h"

namespace standin {

id defaultCenter();
id workspaceCenter();
id distributedCenter();

// Posts a notification named `name` from object to the centre's observers.
void postNotification(id center, std::string_view name, id object, id userInfo = nullptr);
size_t notificationObservers(id center, std::string_view name);

}  // namespace standin
