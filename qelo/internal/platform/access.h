// Accessibility records of the platform contract: the flat tree that a surface
// publishes, its roles, states and actions.
//
//   platform::AccessTree tree;
//   tree.Nodes.push_back({.ID = 1, .Parent = -1, .Role = platform::AccessRole::Button, .Label = "OK"});
//   surface->UpdateAccessibility(&tree);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelo/internal/platform/geometry.h"

namespace platform {

class WebView;

// Roles, with the macOS role the backend presents noted beside each.
// The widget toolkit's own roles are these shifted by two (0 derive, 1 none).
struct AccessRole {
  enum : uint8_t {
    Group = 0,        // AXGroup
    Text,             // AXStaticText
    Button,           // AXButton
    Link,             // AXLink
    CheckBox,         // AXCheckBox
    RadioButton,      // AXRadioButton
    Switch,           // AXCheckBox, AXSwitch
    Slider,           // AXSlider
    ProgressBar,      // AXProgressIndicator
    TextField,        // AXTextField
    Image,            // AXImage
    List,             // AXTable
    ScrollArea,       // AXScrollArea
    Dialog,           // AXGroup, AXDialog
    Popover,          // AXPopover
    Tooltip,          // AXHelpTag
    PopUpButton,      // AXPopUpButton
    TabList,          // AXTabGroup
    Tab,              // AXRadioButton, AXTabButton
    Splitter,         // AXSplitter
    Status,           // AXGroup, AXApplicationStatus
    Table,            // AXTable
    ListItem,         // AXRow, AXTableRow
    Cell,             // AXCell
    ColumnHeader,     // AXCell
    Tree,             // AXOutline
    TreeItem,         // AXRow, AXOutlineRow
    Row,              // AXRow, AXTableRow
    MenuButton,       // AXMenuButton
    Toolbar,          // AXToolbar
    RadioGroup,       // AXRadioGroup
    ToggleButton,     // AXCheckBox, AXToggle
    ComboBox,         // AXComboBox
    Disclosure,       // AXDisclosureTriangle
    Meter,            // AXLevelIndicator
    SpinButton,       // AXIncrementor
    ColorWell,        // AXColorWell
    AlertDialog,      // AXGroup, AXApplicationAlertDialog
    Menu,             // AXMenu
    MenuBar,          // AXMenuBar
    MenuItem,         // AXMenuItem
    MenuItemCheckBox, // AXMenuItem
    MenuItemRadio,    // AXMenuItem
    Heading,          // AXHeading
  };

  uint8_t value = Group;

  constexpr AccessRole() = default;
  constexpr AccessRole(uint8_t v) : value(v) {}
  constexpr operator uint8_t() const { return value; }

  // Roles whose value is a number in a range.
  constexpr bool Ranged() const {
    return value == Slider || value == ProgressBar || value == Meter || value == SpinButton;
  }
};

// The action performed in a kind-19 surface event.
using AccessActionKind = uint8_t;
inline constexpr AccessActionKind AccessPress = 0;
inline constexpr AccessActionKind AccessFocus = 1;
inline constexpr AccessActionKind AccessIncrement = 2;
inline constexpr AccessActionKind AccessDecrement = 3;
inline constexpr AccessActionKind AccessSetValue = 4;  // value in Text; TextField and ComboBox only
inline constexpr AccessActionKind AccessScrollIntoView = 5;
inline constexpr AccessActionKind AccessExpand = 6;
inline constexpr AccessActionKind AccessCollapse = 7;

// The actions an element supports: 1 << kind, with one bit for expand and collapse.
using AccessActions = uint8_t;
inline constexpr AccessActions ActionPress = 0x01;
inline constexpr AccessActions ActionFocus = 0x02;
inline constexpr AccessActions ActionIncrement = 0x04;
inline constexpr AccessActions ActionDecrement = 0x08;
inline constexpr AccessActions ActionSetValue = 0x10;
inline constexpr AccessActions ActionScrollIntoView = 0x20;
inline constexpr AccessActions ActionExpandCollapse = 0x40;

using AccessStates = uint32_t;
inline constexpr AccessStates StateFocusable = 0x1;
inline constexpr AccessStates StateDisabled = 0x2;
inline constexpr AccessStates StateChecked = 0x4;  // for a selectable row: selected
inline constexpr AccessStates StateMixed = 0x8;    // wins over checked
inline constexpr AccessStates StateExpanded = 0x20;
inline constexpr AccessStates StateMultiLine = 0x40;
inline constexpr AccessStates StateSecret = 0x80;
inline constexpr AccessStates StateReadOnly = 0x100;
inline constexpr AccessStates StateSelectable = 0x200;
inline constexpr AccessStates StateOffScreen = 0x400;
inline constexpr AccessStates StateMultiSelectable = 0x800;
inline constexpr AccessStates StateSegment = 0x1000;
inline constexpr AccessStates StateSearch = 0x2000;
inline constexpr AccessStates StateInvalid = 0x4000;
inline constexpr AccessStates StateSortAscending = 0x8000;
inline constexpr AccessStates StateSortDescending = 0x10000;
inline constexpr AccessStates StateExpandable = 0x20000;
inline constexpr AccessStates StateVertical = 0x40000;

// One element. Parent indexes Nodes; a negative index or one past the list makes
// the node a child of the surface. ID is stable across snapshots.
struct AccessNode {
  uint64_t ID = 0;
  int Parent = 0;
  AccessRole Role;
  std::string Label;
  std::string Value;
  RectF Bounds;  // surface coordinates
  AccessStates States = 0;
  double Min = 0;  // Min, Max, Now and Step matter for ranged roles only
  double Max = 0;
  double Now = 0;
  double Step = 0;
  int SelStart = 0;  // code points of Value; the backend converts
  int SelEnd = 0;
  std::string Placeholder;
  std::string Description;
  int Level = 0;
  int PosInSet = 0;
  int SetSize = 0;
  AccessActions Actions = 0;
  std::shared_ptr<platform::WebView> WebView;  // an embedded web view whose tree the backend splices in
};

struct AccessTree {
  std::vector<AccessNode> Nodes;
  uint64_t Focus = 0;  // ID of the focused element, 0 for none
  std::vector<std::string> Announcements;  // spoken once, in order
};

}  // namespace platform
