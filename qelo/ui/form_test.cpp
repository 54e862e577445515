// Forms on a headless window: one label width, baselines lined up across a
// field's row, and description and error lines under the control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelo/ui/editor.h"
#include "qelo/ui/form.h"
#include "qelo/ui/input_fixture_test.h"
#include "qelo/ui/textinput.h"

namespace ui {
namespace {

using inputtest::appWindow;

int children(const node* n) {
  int k = 0;
  for (node* c = n->first; c; c = c->next) k++;
  return k;
}

// The same words laid out in a row outside the form give the expected width, the natural width of
// the widest label.
TEST(Form, EveryLabelTakesTheWidestLabelsWidth) {
  appWindow w;
  w.host->w = 400;
  w.host->h = 300;
  std::string a, b, c3;
  std::vector<node*> labels;
  node* alone = nullptr;
  w.app = [&](Context& c) {
    // The view may run more than one pass in a frame, and nodes of an earlier pass must not stay
    // in the list.
    labels.clear();
    Form(c).Children([&] {
      for (auto [label, v] : {std::pair{"Name", &a}, {"Printer address", &b}, {"Port", &c3}}) {
        Element f = Field(c, label, [&, v = v] { TextInput(c, v); });
        labels.push_back(f.resolve()->field->label);
      }
    });
    alone = Row(c).Children([&] { Text(c, "Printer address"); }).resolve()->first;
  };
  w.frame();
  ASSERT_EQ(labels.size(), 3u);
  // Two widths of zero would also compare equal below, so the reference has to be real.
  ASSERT_GT(alone->w, 0);
  for (node* l : labels) EXPECT_FLOAT_EQ(l->w, alone->w) << l->text;
}

// Both baselines are added up here from the positions after the frame, not taken from
// firstBaseline, which the alignment itself uses.
TEST(Form, BaselinesOfALabelAndAnInputLineUp) {
  appWindow w;
  w.host->w = 400;
  std::string value = "text";
  node* field = nullptr;
  w.app = [&](Context& c) {
    Form(c).Children([&] { field = Field(c, "Label", [&] { TextInput(c, &value); }).resolve(); });
  };
  w.frame();
  node* label = field->field->label;
  node* input = field->field->control;
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(input->kind, kindInput);
  const text::Line* ll = firstLine(label);
  const text::Line* il = firstLine(input);
  ASSERT_NE(ll, nullptr);
  ASSERT_NE(il, nullptr);
  float labelBase = label->y + label->border[0] + label->pad[0] + ll->Baseline;
  float inputBase = input->y + input->st->editor->originY + il->Baseline;
  EXPECT_NEAR(labelBase, inputBase, 0.01f);
  EXPECT_GT(label->y, field->y) << "the label moved down to the input's text";
}

// The two descriptions and the error join on the control in call order, while the row itself stays
// free of the error state.
TEST(Form, DescriptionsAndErrorsAddLinesUnderTheControl) {
  appWindow w;
  w.host->h = 300;
  std::string value;
  node *field = nullptr, *plain = nullptr;
  w.app = [&](Context& c) {
    Form(c).Children([&] {
      field = Field(c, "Host", [&] { TextInput(c, &value); })
                  .Description("A host name")
                  .Description("or an address")
                  .Error("Required")
                  .resolve();
    });
    // A column has no field parts, so Error marks the column itself and adds no line. The empty
    // description returns early; otherwise the text would end in a line break.
    plain = Column(c).Error("Bad").Description("").resolve();
  };
  w.frame();
  node* control = field->field->control;
  EXPECT_EQ(control->description, "A host name\nor an address\nRequired");
  EXPECT_TRUE(control->invalid);
  EXPECT_FALSE(field->invalid);
  node* content = field->field->content;
  ASSERT_EQ(children(content), 4) << "the input and three lines";
  const Theme& th = *w.rt->c.theme;
  node* err = content->last;
  EXPECT_EQ(err->text, "Required");
  EXPECT_EQ(err->ts.color, th.Danger);
  EXPECT_EQ(err->ts.size, th.FontSize - 1);
  EXPECT_EQ(content->first->next->ts.color, th.TextMuted);

  EXPECT_TRUE(plain->invalid) << "outside a field the element itself is in error";
  EXPECT_EQ(plain->description, "Bad");
  EXPECT_EQ(children(plain), 0) << "and no line is shown";
}

// The box has no text and the absolute text is skipped, so alignment finds no reference line and
// returns before it moves a child.
TEST(Form, AlignmentLeavesRowsWithoutTextAndOutOfFlowChildrenAlone) {
  appWindow w;
  node *row = nullptr, *pinned = nullptr, *box = nullptr;
  w.app = [&](Context& c) {
    row = Row(c).Children([&] {
      box = Column(c).Size(20, 20).resolve();
      pinned = Text(c, "pinned").Absolute().Top(3).resolve();
    }).resolve();
    // Field sets this for its rows; here it is set by hand on a plain row.
    row->baselines = true;
  };
  w.frame();
  EXPECT_FLOAT_EQ(box->y - row->y, 0) << "no text line in flow: nothing moves";
  EXPECT_FLOAT_EQ(pinned->y - row->y, 3);
}

}  // namespace
}  // namespace ui
