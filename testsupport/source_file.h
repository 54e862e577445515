// The file a test was compiled from, as a path that opens. A compiler cache
// shared between checkouts compiles with names relative to the build folder
// ("../qelo/x_test.cpp"); those are taken below the project's root.
//
//   std::string dir = base::fs::Dir(testsupport::SourceFile(__FILE__));
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

std::string SourceFile(std::string_view file);

}  // namespace testsupport
