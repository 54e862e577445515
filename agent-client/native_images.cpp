/*
 * Builds the window's icons and logo once as a single object that is only read afterwards.
 * prepareNativeImages wraps each icon body in a common SVG envelope, parses it, decodes the logo
 * and publishes the result through an atomic pointer; the accessors panic until that pointer is
 * set.
 */
#include "agent-client/native_images.h"

#include <atomic>
#include <mutex>

#include "base/format.h"

namespace agentclient {

namespace {

// The icon bodies rely on these attributes. With fill "none" a shape is drawn as an outline unless
// it sets its own fill, as the circles of "settings" do.
constexpr std::string_view kIconOpen =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
    R"(stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">)";
constexpr std::string_view kIconClose = "</svg>";

struct nativeImages {
  iconSet icons;
  std::shared_ptr<ui::Bitmap> logo;
};

std::once_flag prepared;
// Set once under `prepared` and never freed: icons and logo live as long as
// the process.
std::atomic<nativeImages*> images{nullptr};
// Empty: the built-in logo. Written before the first prepareNativeImages.
constinit std::string_view logoSource{};

const nativeImages& preparedImages() {
  // Pairs with the release store in prepareNativeImages: a thread that sees the pointer also sees
  // the finished icons and logo behind it.
  const nativeImages* made = images.load(std::memory_order_acquire);
  if (!made) base::Panic("agentclient: prepareNativeImages has not run");
  return *made;
}

}  // namespace

std::map<std::string, std::string, std::less<>> nativeIconSources() {
  const std::pair<const char*, const char*> shapes[] = {
      {"dashboard",
       R"(<rect x="3" y="3" width="7" height="7" rx="1.5"/><rect x="14" y="3" width="7" height="7" rx="1.5"/>)"
       R"(<rect x="3" y="14" width="7" height="7" rx="1.5"/><rect x="14" y="14" width="7" height="7" rx="1.5"/>)"},
      {"printers", R"(<path d="M7 8V3h10v5M7 17H4V9h16v8h-3"/><path d="M7 14h10v7H7zM16 11h1"/>)"},
      {"jobs", R"(<path d="M14 3H5v18h14V8zM14 3v5h5M8 12h8M8 16h6"/>)"},
      {"logs", R"(<path d="M4 5h16M4 12h3l3-5 4 10 3-5h3M4 20h16"/>)"},
      {"settings",
       R"(<path d="M4 6h16M4 12h16M4 18h16"/><circle cx="9" cy="6" r="2" fill="currentColor"/>)"
       R"(<circle cx="15" cy="12" r="2" fill="currentColor"/><circle cx="9" cy="18" r="2" fill="currentColor"/>)"},
      {"computer", R"(<rect x="3" y="4" width="18" height="13" rx="2"/><path d="M8 21h8M12 17v4"/>)"},
  };
  std::map<std::string, std::string, std::less<>> out;
  for (const auto& [name, body] : shapes) {
    out[name] = std::string(kIconOpen) + body + std::string(kIconClose);
  }
  return out;
}

base::Result<std::shared_ptr<ui::Bitmap>> decodeNativeLogo(std::string_view png) {
  auto logo = ui::DecodeBitmap(std::string(png));
  if (!logo.ok()) return base::Errorf("decode Orvanta logo: %w", logo.error());
  return logo;
}

void setNativeLogoSource(std::string_view png) { logoSource = png; }

void prepareNativeImages() {
  std::call_once(prepared, [] {
    auto made = std::make_unique<nativeImages>();
    auto logo = decodeNativeLogo(logoSource.empty() ? kLogoPNG : logoSource);
    // Comes before the store below, so after a failed decode the pointer is still null and the
    // accessors go on panicking instead of handing out a missing logo.
    if (!logo.ok()) base::Panic(logo.error().Text());
    made->logo = *logo;
    for (const auto& [name, text] : nativeIconSources()) made->icons[name] = ui::MustParseSVG(text);
    // Has to stay the last step: from here on other threads may read the object without a lock.
    images.store(made.release(), std::memory_order_release);
  });
}

const iconSet& nativeIcons() { return preparedImages().icons; }

const std::shared_ptr<ui::Bitmap>& nativeLogo() { return preparedImages().logo; }

}  // namespace agentclient
