// A file that does not parse: it contributes nothing.
#pragma once
namespace srcfix {
struct Broken { int x = ; };
}  // namespace srcfix
