// Screen tests of the list pages (printers, activity log): the window on the
// fake service with the clipboard recorded, and an assistive client's look
// inside one part of the tree, so that a row's own buttons are found by role
// and label rather than by their text alone.
//
//   listScreen s;
//   s.openOn("printers");
//   s.click(s.within(s.rowWith("Zebra ZD621R"), "AXButton", "Copy ID"));
//   EXPECT_EQ(s.copied, std::vector<std::string>{"p-zebra"});
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent-client/native_screen_test_util.h"

namespace agentclient::uitest {

class listScreen : public screen {
 protected:
  // Opens the window on page, its clipboard recorded.
  void openOn(const std::string& page, const std::string& language = "English", bool preview = false) {
    open(language, preview);
    ui->clipboard = [this](const std::string& text) { copied.push_back(text); };
    ui->page = page;
    frame();
  }

  // Every element below root, depth first, whose role matches and whose
  // title, description or value is label (any when label is empty): a
  // text's own words are its value, its tooltip may be its description.
  std::vector<uintptr_t> allWithin(uintptr_t root, const std::string& role, const std::string& label = "") {
    std::vector<uintptr_t> out;
    std::vector<uintptr_t> todo = ax::Children(root);
    std::reverse(todo.begin(), todo.end());
    while (!todo.empty()) {
      uintptr_t e = todo.back();
      todo.pop_back();
      if (ax::Attribute(e, "AXRole") == role &&
          (label.empty() || ax::Attribute(e, "AXTitle") == label || ax::Attribute(e, "AXDescription") == label ||
           ax::Attribute(e, "AXValue") == label)) {
        out.push_back(e);
      }
      std::vector<uintptr_t> kids = ax::Children(e);
      todo.insert(todo.end(), kids.rbegin(), kids.rend());
    }
    return out;
  }
  std::vector<uintptr_t> all(const std::string& role, const std::string& label = "") {
    return allWithin(ax::Root(win->Handle()), role, label);
  }
  uintptr_t within(uintptr_t root, const std::string& role, const std::string& label = "") {
    if (root == 0) return 0;
    std::vector<uintptr_t> found = allWithin(root, role, label);
    return found.empty() ? 0 : found.front();
  }

  // The table's data row that shows text; 0 when none does.
  uintptr_t rowWith(const std::string& text) {
    for (uintptr_t row : all("AXRow")) {
      if (within(row, "AXStaticText", text)) return row;
    }
    return 0;
  }
  // The first text of each of the table's data rows, top to bottom.
  std::vector<std::string> rowTexts() {
    std::vector<std::string> out;
    for (uintptr_t row : allWithin(find("AXTable"), "AXRow")) {
      if (uintptr_t text = within(row, "AXStaticText")) out.push_back(ax::Attribute(text, "AXValue").value_or(""));
    }
    return out;
  }

  bool enabled(uintptr_t e) {
    EXPECT_NE(e, 0u) << tree();
    return ax::Attribute(e, "AXEnabled") == "1";
  }
  bool shows(const std::string& text) { return tree().find(text) != std::string::npos; }


  std::vector<std::string> copied;
};

}  // namespace agentclient::uitest
