// Screen tests of the agent's window: the controller's view in a stand-in
// window on the fake service, wired as start-up wires it, and an assistive
// client that finds controls by role and label, presses, clicks and types.
//
//   uitest::screen s;
//   s.open();                                   // English, 900 × 640 points
//   s.click(s.find("AXButton", "Connect"));
//   EXPECT_EQ(s.ui->errorMessage, "API key is required / 请输入 API Key");
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent-client/app_test_util.h"
#include "agent-client/native_images.h"
#include "agent-client/native_ui.h"
#include "agent-client/native_ui_test_util.h"
#include "qelo/ui/builder.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/gpu_parity_test.h"
#include "qelo/ui/window_host.h"
#include "qelo/window.h"
#include "standin/control/access.h"
#include "standin/control/windows.h"
#include "testsupport/ui_window.h"

namespace agentclient::uitest {

namespace ax = standin::access;

// The two languages pictures are drawn in, and their file-name suffixes.
struct screenLanguage {
  const char* language;
  const char* suffix;
};
inline constexpr screenLanguage kScreenLanguages[] = {{"English", "en"}, {"简体中文", "zh"}};

// The window at scale 1 on the fake service; the home folder is a fresh one.
class screen : public apptest::TempHomeTest {
 protected:
  void SetUp() override {
    apptest::TempHomeTest::SetUp();
    prepareNativeImages();
  }
  void TearDown() override {
    if (ui && win) {
      // Let a running action hand back before the window goes.
      EXPECT_TRUE(win->RunUntil([&] { return !ui->busy; })) << "a background action did not hand back";
    }
    win.reset();
    apptest::TempHomeTest::TearDown();
  }

  // Makes the controller, sets its language, and opens the window on it.
  void open(const std::string& language = "English", bool preview = false, int width = 900, int height = 640) {
    std::shared_ptr<appService> svc = on ? on : std::shared_ptr<appService>(service);
    ui = newNativeUI(svc, preview);
    ui->language = language;
    std::shared_ptr<nativeUI> controller = ui;
    win = std::make_unique<testsupport::UIWindow>([controller](ui::Context& c) { controller->view(c); },
                                                  testsupport::UIWindowOptions{.Width = width, .Height = height});
    std::weak_ptr<qelo::Window> window = win->Window();
    ui->update = [window](std::function<void()> fn) {
      if (auto w = window.lock()) w->Update(std::move(fn));
    };
    std::weak_ptr<nativeUI> weak = ui;
    svc->setEventSink([weak, post = ui->update](const std::string& name, const std::any& payload) {
      post([weak, name, payload] {
        if (auto u = weak.lock()) u->receive(name, payload);
      });
    });
    ASSERT_TRUE(win->NextFrame());
    // The first question turns accessibility on; the next frame publishes it.
    win->Accessibility();
    frame();
  }

  // Another frame, so that what the test changed is drawn and published.
  void frame() {
    win->Settle();
    win->Window()->Invalidate();
    win->NextFrame();
  }

  std::string tree() { return win->Accessibility(); }

  // The picture matches the golden, and the GPU draws the same scene alike.
  void looksLike(const std::string& name) {
    EXPECT_TRUE(win->MatchesGolden("screens/" + name, {.MaxDiff = 2}));
    EXPECT_TRUE(ui::DrawsAlikeOnTheGPU(win->Host()->runtime()->scene, name));
  }

  // Every static text of the window, depth first: a detail row's value
  // follows its label.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    std::vector<uintptr_t> todo = ax::Children(ax::Root(win->Handle()));
    std::reverse(todo.begin(), todo.end());
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (ax::Attribute(e, "AXRole") == "AXStaticText") out.push_back(ax::Attribute(e, "AXValue").value_or(""));
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return out;
  }
  bool shows(const std::string& text) {
    std::vector<std::string> t = texts();
    return std::find(t.begin(), t.end(), text) != t.end();
  }

  // The first element, depth first, whose role matches and whose title or
  // description is label (any name when label is empty); 0 when none.
  uintptr_t find(const std::string& role, const std::string& label = "") {
    std::vector<uintptr_t> todo = ax::Children(ax::Root(win->Handle()));
    std::reverse(todo.begin(), todo.end());
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (ax::Attribute(e, "AXRole") == role &&
          (label.empty() || ax::Attribute(e, "AXTitle") == label || ax::Attribute(e, "AXDescription") == label)) {
        return e;
      }
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return 0;
  }

  // Where an element lies, in the content's points (y downwards).
  ax::Rect contentRect(uintptr_t e) {
    ax::Rect r = ax::Frame(e);
    standin::windows::Window d = standin::windows::Describe(win->Handle());
    double top = d.frame.y + d.content.y + d.content.height;
    return {r.x - d.frame.x - d.content.x, top - (r.y + r.height), r.width, r.height};
  }

  // A pointer click in the middle of the element, then a frame.
  void click(uintptr_t e) {
    ASSERT_NE(e, 0u) << tree();
    ax::Rect r = contentRect(e);
    win->Click(r.x + r.width / 2, r.y + r.height / 2);
    frame();
  }

  // Clicks into the field and types the text (letters, digits, " .:/-@") on
  // the US layout, one key at a time.
  void type(uintptr_t field, const std::string& text) {
    static const std::map<char, uint16_t> codes = {
        {'a', 0},  {'s', 1},  {'d', 2},  {'f', 3},  {'h', 4},  {'g', 5},  {'z', 6},  {'x', 7},  {'c', 8},
        {'v', 9},  {'b', 11}, {'q', 12}, {'w', 13}, {'e', 14}, {'r', 15}, {'y', 16}, {'t', 17}, {'1', 18},
        {'2', 19}, {'3', 20}, {'4', 21}, {'6', 22}, {'5', 23}, {'9', 25}, {'7', 26}, {'-', 27}, {'8', 28},
        {'0', 29}, {'o', 31}, {'u', 32}, {'i', 34}, {'p', 35}, {'l', 37}, {'j', 38}, {'k', 40}, {'n', 45},
        {'m', 46}, {'.', 47}, {' ', 49}, {'/', 44}, {':', 41}, {'@', 19}};
    click(field);
    for (char ch : text) {
      auto it = codes.find(char(std::tolower(static_cast<unsigned char>(ch))));
      ASSERT_NE(it, codes.end()) << "no key for " << ch;
      win->Key(it->second, std::string(1, ch));
    }
    frame();
  }

  std::shared_ptr<fakeService> service = std::make_shared<fakeService>();
  // The service the window runs on when set; else the fake one.
  std::shared_ptr<appService> on;
  std::shared_ptr<nativeUI> ui;
  std::unique_ptr<testsupport::UIWindow> win;
};

}  // namespace agentclient::uitest
