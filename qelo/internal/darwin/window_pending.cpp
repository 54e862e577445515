// The window's parts that come with their own pieces of the backend: the
// drawing surface, the web view and its operations, and embedded web views.
// Until they are built a window has a plain content
// view, web operations answer zero values and callbacks are still called once.
#include "qelo/internal/darwin/window.h"

namespace darwin {

void window::createWebView(NSRect) {}
void window::closeWebView() {}
void window::failPendingPrintJobs() {}
void window::tabOut(bool) {}
void window::clipBackground(platform::Color) {}



void window::CallAsyncFunction(const std::string&, platform::TextCallback done) { done("", platform::ErrUnsupported); }
bool window::CanGoBack() { return false; }
bool window::CanGoForward() { return false; }
void window::CapturePage(platform::BytesCallback done) { done({}, platform::ErrUnsupported); }
void window::CloseDevTools() {}
std::vector<std::string> window::DroppedFiles() { return dropped; }
void window::Eval(const std::string&) {}
void window::GoBack() {}
void window::GoForward() {}
bool window::IsDevToolsOpened() { return false; }
bool window::IsLoading() { return false; }
void window::LoadFile(const std::string&, const std::string&) {}
void window::LoadHTML(const std::string&, const std::string&) {}
void window::LoadURL(const std::string&) {}
void window::OpenDevTools() {}
void window::Print() {}
void window::PrintToPDF(platform::PDFOptions, platform::BytesCallback done) { done({}, platform::ErrUnsupported); }
void window::Reload(bool) {}
void window::SetUserAgent(const std::string&) {}
void window::SetZoom(double) {}
void window::StopLoading() {}
std::string window::URL() { return ""; }
std::string window::UserAgent() { return ""; }
uintptr_t window::WebViewHandle() { return web.v; }
double window::Zoom() { return 0; }

}  // namespace darwin
