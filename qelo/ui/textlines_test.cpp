// Line metrics for the application: from a laid-out text area, from a
// single-line input, and with nothing tracked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/editor.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/input_text.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/textinput.h"

namespace ui {
namespace {

using inputtest::appWindow;

// An input of the given form, tracked, laid out at a narrow width.
struct tracked {
  appWindow w;
  std::string value;
  TextLines lines;

  // The build function captures this and keeps pointers to value and lines, so a tracked object
  // must stay where it was constructed and not be copied or moved.
  tracked(std::string text, bool multiline) : value(std::move(text)) {
    w.host->h = 400;
    w.app = [this, multiline](Context& c) {
      (multiline ? TextArea(c, &value) : TextInput(c, &value)).Width(120).TrackLines(&lines);
    };
    w.frame();
  }
};

TEST(TextLines, WithoutAnEditorEveryAnswerIsTheFallback) {
  TextLines none;
  EXPECT_EQ(none.Count(), 0);
  EXPECT_EQ(none.Height(), 0);
  EXPECT_EQ(none.At(50), 0);
  EXPECT_EQ(none.Top(3), 54) << "18 points a line";
  EXPECT_EQ(none.Top(-2), -36) << "not clamped without an area";
  EXPECT_EQ(none.Rows(4), std::vector<int64_t>{0});
  // The rows passed in are kept and the fallback is appended after them, so a caller can gather
  // several lines in one vector.
  EXPECT_EQ(none.AppendRows({7}, 0), (std::vector<int64_t>{7, 0}));
}

TEST(TextLines, AnEmptyAreaHasOneLine) {
  tracked t("", true);
  EXPECT_EQ(t.lines.Count(), 1);
  EXPECT_EQ(t.lines.At(-5), 0);
  EXPECT_EQ(t.lines.At(1e6f), 0);
  EXPECT_EQ(t.lines.Rows(0), std::vector<int64_t>{0});
  EXPECT_GT(t.lines.Height(), 0);
}

TEST(TextLines, AnAreaAnswersFromItsHeightTree) {
  tracked t("first\n" + std::string(40, 'w') + "\nthird", true);
  TextLines& l = t.lines;
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Top(0), 0);
  EXPECT_EQ(l.Top(-4), 0) << "clamped with an area";
  EXPECT_EQ(l.Top(l.Count()), l.Height());
  EXPECT_EQ(l.Top(99), l.Height());
  // The difference is the height of the wrapped line, and Top(1) is the height of the unwrapped
  // first line. More than twice as tall means at least three rows.
  EXPECT_GT(l.Top(2) - l.Top(1), 2 * l.Top(1)) << "the wrapped line is taller";
  EXPECT_EQ(l.At(l.Top(1) + 1), 1);
  EXPECT_EQ(l.At(-10), 0);
  EXPECT_EQ(l.At(l.Height() + 100), 2);

  std::vector<int64_t> rows = l.Rows(1);
  ASSERT_GE(rows.size(), 3u) << "40 wide letters wrap at 100 points";
  EXPECT_EQ(rows[0], 0);
  for (size_t i = 1; i < rows.size(); i++) EXPECT_GT(rows[i], rows[i - 1]);
  EXPECT_EQ(l.Rows(3), std::vector<int64_t>{0}) << "outside the text";

  // An edit since the last layout is counted at once, with the estimate.
  t.w.app = [](Context&) {};
  auto ed = l.ed.lock();
  // No frame follows. The line count comes straight from the buffer, and the height query finds
  // the area's version out of date and syncs it first. A point below the text then gives the last
  // of four lines, 3.
  ed->setText("a\nb\nc\nd");
  EXPECT_EQ(l.Count(), 4);
  EXPECT_EQ(l.At(l.Height() + 1), 3);
}

TEST(TextLines, ASingleLineInputCountsItsLineHeight) {
  tracked t("no break", false);
  TextLines& l = t.lines;
  float lh = l.ed.lock()->layout->Lines.front().Height;
  EXPECT_EQ(l.Count(), 1);
  EXPECT_FLOAT_EQ(l.Top(2), 2 * lh);
  EXPECT_FLOAT_EQ(l.Height(), lh);
  EXPECT_EQ(l.At(3 * lh), 0) << "clamped to the one line";
  EXPECT_EQ(l.Rows(0), std::vector<int64_t>{0});
}

}  // namespace
}  // namespace ui
