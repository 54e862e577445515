// Helpers of the message-box tests, on either backend.
#pragma once

#include <functional>
#include <string>

#include "base/errors.h"
#include "qelo/dialog.h"
#include "testsupport/system_driver.h"

namespace qelo {

// Asks from another thread while this (the main) thread turns the loop.
base::Result<MessageResult> askFromAnotherThread(std::function<base::Result<MessageResult>()> ask);

// "buttons/default/cancel", the cancel left out when it is the default.
std::string shownAs(const testsupport::SystemDriver::MessageShown& m);

}  // namespace qelo
