// The window's images: six outline icons for the sidebar and pages, and the
// agent's logo. Start-up prepares them once, before any window exists; tests
// call the same function.
//
//   agentclient::prepareNativeImages();              // panics if the logo is broken
//   ui::Icon(c, agentclient::nativeIcons().at("printers"));
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "qelo/ui/bitmap.h"
#include "qelo/ui/svg.h"

namespace agentclient {

using iconSet = std::map<std::string, std::shared_ptr<const ui::SVG>, std::less<>>;

// The logo PNG built into the program.
extern const std::string_view kLogoPNG;

// Parses the icons and decodes the logo, once per process; later calls return
// at once. A logo that cannot be decoded stops the program with
// "decode Orvanta logo: " and the decoder's error.
void prepareNativeImages();

// Keys "dashboard", "printers", "jobs", "logs", "settings", "computer": 24 × 24
// strokes in the current colour. Panics before prepareNativeImages.
const iconSet& nativeIcons();
// The logo, 1024 × 1024. Panics before prepareNativeImages.
const std::shared_ptr<ui::Bitmap>& nativeLogo();

// Tests: the bytes prepareNativeImages decodes as the logo in place of
// kLogoPNG, given before its first call; png must outlive that call.
void setNativeLogoSource(std::string_view png);

// The decoding step of prepareNativeImages, with its error text.
base::Result<std::shared_ptr<ui::Bitmap>> decodeNativeLogo(std::string_view png);
// Each icon's SVG text.
std::map<std::string, std::string, std::less<>> nativeIconSources();

}  // namespace agentclient
