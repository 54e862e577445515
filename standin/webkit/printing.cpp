// NSPrintInfo and NSPrintOperation as a web view prints through them. An
// operation run as a sheet stays pending until the test ends it
// (web::EndPrint); a save job then writes a small valid PDF to its URL.
#include <cstdio>
#include <fstream>

#include "standin/foundation/foundation.h"
#include "standin/webkit/webkit.h"

// The print-information keys AppKit exports.
extern "C" {
// Null until declarePrinting fills it in. The C linkage keeps the symbol's name unmangled, so that
// code written against AppKit's export links to it.
standin::id NSPrintSaveJob = nullptr;
// The text of this key is "NSJobSavingURL", which differs from the symbol's name; savePath looks
// it up by that text.
standin::id NSPrintJobSavingURL = nullptr;
}

namespace standin {
namespace {

// The settings of one print job. Sizes and margins are in points, 72 to the inch, so the defaults
// are a sheet of 8.5 by 11 inches with margins of one inch.
struct PrintInfoObj : Object {
  std::string disposition = "NSPrintSpoolJob";
  id dictionary = nullptr;  // retained, mutable
  SizeD paper{612, 792};
  int64_t orientation = 0;
  double top = 72, right = 72, bottom = 72, left = 72;
  int64_t horizontalPagination = 2, verticalPagination = 0;
  bool horizontallyCentred = true, verticallyCentred = true;
  ~PrintInfoObj() { releaseObj(dictionary); }
  static Class klass;
};
Class PrintInfoObj::klass = nullptr;

// One print job. It keeps its info and views alive but not its delegate, which must therefore live
// until reportRun has called it.
struct PrintOperationObj : Object {
  id info = nullptr;     // retained
  id view = nullptr;     // retained: what is printed
  id webView = nullptr;  // retained
  bool printPanel = true, progressPanel = true;
  id delegate = nullptr;  // not retained
  SEL didRun = nullptr;
  void* context = nullptr;
  ~PrintOperationObj() {
    releaseObj(info);
    releaseObj(view);
    releaseObj(webView);
  }
  static Class klass;
};
Class PrintOperationObj::klass = nullptr;

// The operations waiting for EndPrint, in the order they were run. Each entry holds the reference
// runModal took, which EndPrint or a world reset gives back.
std::vector<id>& running() {
  static std::vector<id> ops;  // retained, main thread
  return ops;
}

PrintInfoObj* info(id self) { return static_cast<PrintInfoObj*>(self); }

// Returns an object the caller owns. The dictionary comes from alloc and init, so it is already
// owned and needs no further retain before the destructor's release.
id newPrintInfo() {
  id o = allocInstance(PrintInfoObj::klass);
  info(o)->dictionary = send(send(reinterpret_cast<id>(classNamed("NSMutableDictionary")), "alloc"), "init");
  return o;
}

id sharedPrintInfo(id, SEL) {
  // Made once and handed to every caller, so a setter used on it changes what later copies start
  // from. Being immortal, it survives a caller's unbalanced release.
  static id const shared = makeImmortal(newPrintInfo());
  return shared;
}
// Returns an owned object, as copy methods do. The new info has its own dictionary, filled entry
// by entry, so a saving URL set on the copy leaves the original's dictionary as it was.
id copyPrintInfo(id self, SEL, void*) {
  id o = newPrintInfo();
  PrintInfoObj* from = info(self);
  PrintInfoObj* to = info(o);
  id dict = to->dictionary;
  to->disposition = from->disposition;
  to->paper = from->paper;
  to->orientation = from->orientation;
  to->top = from->top, to->right = from->right, to->bottom = from->bottom, to->left = from->left;
  to->horizontalPagination = from->horizontalPagination;
  to->verticalPagination = from->verticalPagination;
  to->horizontallyCentred = from->horizontallyCentred;
  to->verticallyCentred = from->verticallyCentred;
  for (auto& [k, v] : stateOf<DictObj>(from->dictionary)->items) send(dict, "setObject:forKey:", v, k);
  return o;
}
// Kept as text, so the later tests for a save job compare characters and not object identity.
void setJobDisposition(id self, SEL, id d) { info(self)->disposition = stringOf(d); }
id jobDisposition(id self, SEL) { return string(info(self)->disposition); }
// Hands out the live dictionary: the caller puts the saving URL straight into it, and savePath
// reads it from there when the job is written.
id infoDictionary(id self, SEL) { return info(self)->dictionary; }
void setPaperSize(id self, SEL, SizeD s) { info(self)->paper = s; }
SizeD paperSize(id self, SEL) { return info(self)->paper; }
void setOrientation(id self, SEL, int64_t o) { info(self)->orientation = o; }
void setTop(id self, SEL, double v) { info(self)->top = v; }
void setRight(id self, SEL, double v) { info(self)->right = v; }
void setBottom(id self, SEL, double v) { info(self)->bottom = v; }
void setLeft(id self, SEL, double v) { info(self)->left = v; }
void setHorizontalPagination(id self, SEL, int64_t v) { info(self)->horizontalPagination = v; }
void setVerticalPagination(id self, SEL, int64_t v) { info(self)->verticalPagination = v; }
void setHorizontallyCentred(id self, SEL, bool v) { info(self)->horizontallyCentred = v; }
void setVerticallyCentred(id self, SEL, bool v) { info(self)->verticallyCentred = v; }

PrintOperationObj* op(id self) { return static_cast<PrintOperationObj*>(self); }
id opView(id self, SEL) { return op(self)->view; }
// No panel is shown; the flag is kept for Prints to report.
void setShowsPrintPanel(id self, SEL, bool v) { op(self)->printPanel = v; }
void setShowsProgressPanel(id self, SEL, bool v) { op(self)->progressPanel = v; }
// Declared ahead because printForReal uses both before their definitions below.
std::string savePath(PrintInfoObj* i);
bool printsBackgrounds(PrintOperationObj* o);

// The outcome reaches the delegate's did-run selector, as AppKit reports it.
void reportRun(id self, bool success) {
  PrintOperationObj* p = op(self);
  // Without a delegate or a selector the outcome is dropped. Otherwise the selector gets the
  // operation, the success flag and the context pointer, in that order.
  if (p->delegate && p->didRun) {
    withPool([&] { sendSel<void>(p->delegate, p->didRun, self, success, p->context); });
  }
}

// On the real engine a save job prints the page to its file at once.
bool printForReal(id self) {
  PrintOperationObj* o = op(self);
  PrintInfoObj* i = info(o->info);
  engine::Page* page = realPage(o->webView);
  // False leaves the operation to runModal, which then keeps it pending: there is no real page, or
  // the job does not save to a file.
  if (!page || i->disposition != "NSPrintSaveJob") return false;
  engine::PrintSetup setup;
  setup.path = savePath(i);
  setup.paperWidth = i->paper.width;
  setup.paperHeight = i->paper.height;
  // Orientation 1 is landscape; any other number prints as portrait.
  setup.landscape = i->orientation == 1;
  setup.top = i->top, setup.right = i->right, setup.bottom = i->bottom, setup.left = i->left;
  setup.backgrounds = printsBackgrounds(o);
  // The caller may drop the operation before the PDF is written, so it holds itself until the
  // callback has reported the outcome.
  retainObj(self);
  page->printToPDF(setup, [self](bool ok) {
    reportRun(self, ok);
    releaseObj(self);
  });
  return true;
}

void runModal(id self, SEL, id window, id delegate, SEL didRun, void* context) {
  PrintOperationObj* o = op(self);
  // Stored before printing begins, because reportRun reads these fields on both paths.
  o->delegate = delegate;
  o->didRun = didRun;
  o->context = context;
  trace(std::string("print operation as a sheet") + (window ? "" : " without a window"));
  // An operation the real engine takes never enters running(), so Prints does not list it and
  // EndPrint cannot end it.
  if (printForReal(self)) return;
  running().push_back(retainObj(self));
}

// A one-page PDF with a correct cross-reference table.
std::string minimalPDF() {
  // The position in this list gives the object's number, starting from 1. The references "2 0 R"
  // and "3 0 R" and the trailer's root depend on this order.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    // Taken before the object is appended, since the table needs the byte where it starts. The
    // header is 9 bytes, so object 1 starts at 9; it is 49 bytes long, so object 2 starts at 58.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The count includes the free entry for object 0, which heads the table, so three objects give
  // "0 4".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[24];
    // A table entry has to be exactly 20 bytes, which is why a space stands before the newline: 10
    // digits, a space, 5 digits, a space, the letter, a space and the newline. With the closing
    // null it takes 21 of the 24 bytes.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::string savePath(PrintInfoObj* i) {
  // Looked up at each call, so a URL put into the dictionary after the operation was made still
  // counts. Without one the path is empty.
  id url = dictionaryGet(i->dictionary, "NSJobSavingURL");
  return url ? stringOf(send(url, "path")) : "";
}

bool printsBackgrounds(PrintOperationObj* o) {
  // Each step accepts a null from the one before, so a web view without a configuration or
  // preferences prints without backgrounds.
  auto* view = stateOf<WebViewObj>(o->webView);
  auto* config = view ? stateOf<WebConfigObj>(view->configuration) : nullptr;
  auto* prefs = config ? stateOf<PreferencesObj>(config->preferences) : nullptr;
  return prefs && prefs->printBackgrounds;
}

}  // namespace

// WKWebView printOperationWithPrintInfo:
id newPrintOperation(id webView, id printInfo) {
  id o = allocInstance(PrintOperationObj::klass);
  // The info is retained and not copied, so changes made to it after this call still reach the
  // job.
  op(o)->info = retainObj(printInfo);
  op(o)->webView = retainObj(webView);
  // A plain view of its own with the web view's frame, so what a caller does to the operation's
  // view does not touch the web view.
  op(o)->view = newView(classNamed("NSView"), viewOf(webView)->frame);
  return autoreleaseObj(o);
}

void declarePrinting() {
  NSPrintSaveJob = makeImmortal(newString("NSPrintSaveJob"));
  NSPrintJobSavingURL = makeImmortal(newString("NSJobSavingURL"));
  declare<PrintInfoObj>("NSPrintInfo", "NSObject", Framework::AppKit)
      .classMethod<&sharedPrintInfo>("sharedPrintInfo")
      .method<&copyPrintInfo>("copyWithZone:")
      .method<&setJobDisposition>("setJobDisposition:")
      .method<&jobDisposition>("jobDisposition")
      .method<&infoDictionary>("dictionary")
      .method<&setPaperSize>("setPaperSize:")
      .method<&paperSize>("paperSize")
      .method<&setOrientation>("setOrientation:")
      .method<&setTop>("setTopMargin:")
      .method<&setRight>("setRightMargin:")
      .method<&setBottom>("setBottomMargin:")
      .method<&setLeft>("setLeftMargin:")
      .method<&setHorizontalPagination>("setHorizontalPagination:")
      .method<&setVerticalPagination>("setVerticalPagination:")
      .method<&setHorizontallyCentred>("setHorizontallyCentered:")
      .method<&setVerticallyCentred>("setVerticallyCentered:");
  declare<PrintOperationObj>("NSPrintOperation", "NSObject", Framework::AppKit)
      .method<&opView>("view")
      .method<&setShowsPrintPanel>("setShowsPrintPanel:")
      .method<&setShowsProgressPanel>("setShowsProgressPanel:")
      .method<&runModal>("runOperationModalForWindow:delegate:didRunSelector:contextInfo:");
  // Pending operations are released without a word to their delegates, so that one test's jobs do
  // not show up in the next.
  onWorldReset([] {
    for (id o : running()) releaseObj(o);
    running().clear();
  });
}

}  // namespace standin

namespace standin::web {

// A snapshot of the pending operations. The position of a job here is the index EndPrint takes,
// valid until an operation is added or ended.
std::vector<PrintJob> Prints() {
  std::vector<PrintJob> out;
  for (id o : running()) {
    PrintOperationObj* p = op(o);
    PrintInfoObj* i = info(p->info);
    PrintJob j;
    j.toFile = i->disposition == "NSPrintSaveJob";
    j.path = savePath(i);
    j.paperWidth = i->paper.width, j.paperHeight = i->paper.height;
    j.orientation = i->orientation;
    j.top = i->top, j.right = i->right, j.bottom = i->bottom, j.left = i->left;
    j.horizontalPagination = i->horizontalPagination, j.verticalPagination = i->verticalPagination;
    j.horizontallyCentred = i->horizontallyCentred, j.verticallyCentred = i->verticallyCentred;
    j.printPanel = p->printPanel, j.progressPanel = p->progressPanel;
    j.backgrounds = printsBackgrounds(p);
    j.hasDelegate = p->delegate != nullptr;
    out.push_back(j);
  }
  return out;
}

void EndPrint(size_t index, bool success) {
  // An index past the end is ignored.
  if (index >= running().size()) return;
  id o = running()[index];
  // Taken off the list before the delegate is called, so a delegate that starts another print or
  // lists the jobs finds this one gone. The list's reference passes to o and is released at the
  // end. Later jobs move down: after ending 0, the old 1 is 0.
  running().erase(running().begin() + static_cast<long>(index));
  PrintOperationObj* p = op(o);
  PrintInfoObj* i = info(p->info);
  // The file is written before the delegate hears of success, so it can open it from its callback.
  // A failed job leaves no new file.
  if (success && i->disposition == "NSPrintSaveJob") {
    std::ofstream(savePath(i), std::ios::binary | std::ios::trunc) << minimalPDF();
  }
  reportRun(o, success);
  releaseObj(o);
}

}  // namespace standin::web
