// The accessibility lookup: finds a visible element of a window by its
// caption through the window's accessibility tree (Qt's QAccessible, the
// same tree that a screen reader reads), below a path of element names.
// The ribbon pop-up trigger places its pop-ups under a ribbon command with
// it, and the ribbon's gallery actions ask whether their gallery is open.
//
// Only this process's own windows have a tree here: another program's
// window is not reachable (the desktop's AT-SPI bus would be, but nothing
// needs it). A table's rows may exist only as a number of the table (the
// result list's million rows): of a table, the header cells and the rows
// on the screen are looked at, the others are never made.
//
// GUI thread only.
#pragma once

#include <QRect>
#include <string>
#include <vector>

class QAccessibleInterface;
class QWidget;

namespace norvane {

/// One element of the accessibility tree as the lookup read it.
struct TAccessibilityElement {
  std::string Name;
  std::string Value;
  std::string Description;
  /// The element's rectangle in screen coordinates.
  QRect Dimension;

  /// Empty strings and the rectangle (0, 0, 0, 0).
  static TAccessibilityElement Empty() { return {}; }
};

/// The path entry that matches any element at its level.
inline constexpr std::string_view cAnyAccessibleName = "*";

/// The element named pCaption below pPath in pWindow's tree, or an empty
/// element (empty Name) when there is none or pWindow is null. pPath[0]
/// names the window's own element, pPath[1] the next level, and so on, up
/// to pLastPathIndex; "*" matches any element. The caption is tried with its
/// access keys removed ("&File" as "File", "&&" as "&"), then without a
/// translation's "(&X)" suffix, then as given. Only an element whose
/// rectangle has a width and a height counts, and only below elements that
/// have one too (a hidden control has none).
TAccessibilityElement FindAccessibleElement(QWidget* pWindow, const std::string& pCaption,
                                            const std::vector<std::string>& pPath,
                                            int pLastPathIndex);

/// The same below an accessibility interface (for trees not made of
/// widgets).
TAccessibilityElement FindAccessibleElement(QAccessibleInterface* pRoot,
                                            const std::string& pCaption,
                                            const std::vector<std::string>& pPath,
                                            int pLastPathIndex);

} // namespace norvane
