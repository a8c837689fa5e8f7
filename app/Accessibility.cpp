#include "app/Accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRegularExpression>
#include <QWidget>
#include <vector>

namespace norvane {
namespace {

/// Deeper than any window's tree; ends a tree that points back at itself.
constexpr int cMaxDepth = 64;

bool HasArea(const QRect& pRect) {
  return pRect.width() > 0 && pRect.height() > 0;
}

TAccessibilityElement ReadElement(QAccessibleInterface& pElement) {
  TAccessibilityElement element;
  element.Name = pElement.text(QAccessible::Name).toStdString();
  element.Value = pElement.text(QAccessible::Value).toStdString();
  element.Description = pElement.text(QAccessible::Description).toStdString();
  element.Dimension = pElement.rect();
  return element;
}

/// The cells of a table that a user sees: its header cells (the children
/// before the first cell) and the cells of the rows within the table's
/// rectangle. A table's rows may be a million that exist only as a number
/// (the result list): the rows off the screen are not visible to the user,
/// so they are not made at all. The rows are in order on the screen, so the
/// first one shown is found by halving.
std::vector<QAccessibleInterface*> VisibleTableCells(QAccessibleInterface& pTable,
                                                     QAccessibleTableInterface& pCells) {
  std::vector<QAccessibleInterface*> visible;
  const int columns = pCells.columnCount();
  const int rows = pCells.rowCount();
  const int children = pTable.childCount();
  for (int i = 0; i < children && i <= columns; ++i) {
    QAccessibleInterface* child = pTable.child(i);
    if (!child || child->tableCellInterface())
      break;
    visible.push_back(child);
  }
  const QRect area = pTable.rect();
  if (columns < 1 || rows < 1 || !HasArea(area))
    return visible;
  const auto rowRect = [&pCells](int pRow) {
    QAccessibleInterface* cell = pCells.cellAt(pRow, 0);
    return cell ? cell->rect() : QRect();
  };
  int first = 0;
  for (int last = rows; first < last;) {
    const int middle = first + (last - first) / 2;
    if (rowRect(middle).bottom() < area.top())
      first = middle + 1;
    else
      last = middle;
  }
  for (int row = first; row < rows && rowRect(row).top() <= area.bottom(); ++row)
    for (int column = 0; column < columns; ++column)
      // A row behind the header is within the table but not seen.
      if (QAccessibleInterface* cell = pCells.cellAt(row, column); cell && !cell->state().invisible)
        visible.push_back(cell);
  return visible;
}

bool Search(QAccessibleInterface* pObject, const std::string& pTarget,
            const std::vector<std::string>& pPath, int pLastPathIndex, int pDepth,
            TAccessibilityElement& pHit) {
  if (!pObject || !pObject->isValid() || pTarget.empty() || pDepth > cMaxDepth)
    return false;
  const TAccessibilityElement element = ReadElement(*pObject);
  if (pDepth <= pLastPathIndex) {
    if (pDepth < static_cast<int>(pPath.size()) && pPath[static_cast<size_t>(pDepth)] != "*" &&
        element.Name != pPath[static_cast<size_t>(pDepth)])
      return false;
  } else if (element.Name == pTarget && HasArea(element.Dimension)) {
    pHit = element;
    return true;
  }
  // A hit below an element without area is not visible to the user.
  const bool visible = HasArea(element.Dimension);
  const auto searchChild = [&](QAccessibleInterface* pChild) {
    TAccessibilityElement hit;
    if (Search(pChild, pTarget, pPath, pLastPathIndex, pDepth + 1, hit) && visible) {
      pHit = hit;
      return true;
    }
    return false;
  };
  if (QAccessibleTableInterface* table = pObject->tableInterface()) {
    for (QAccessibleInterface* cell : VisibleTableCells(*pObject, *table))
      if (searchChild(cell))
        return true;
    return false;
  }
  const int count = pObject->childCount();
  for (int i = 0; i < count; ++i)
    if (searchChild(pObject->child(i)))
      return true;
  return false;
}

} // namespace

TAccessibilityElement FindAccessibleElement(QAccessibleInterface* pRoot,
                                            const std::string& pCaption,
                                            const std::vector<std::string>& pPath,
                                            int pLastPathIndex) {
  if (!pRoot)
    return TAccessibilityElement::Empty();
  const QString caption = QString::fromStdString(pCaption);
  // Access keys removed: "&F" is "F" and "&&" is "&", as shown.
  QString withoutKeys = caption;
  withoutKeys.replace(QRegularExpression(QStringLiteral("&([a-zA-Z&])")), QStringLiteral("\\1"));
  // A translated caption that ends in its access key in brackets: "Datei (&F)".
  QString withoutSuffix = caption;
  withoutSuffix.remove(QRegularExpression(QStringLiteral("\\(&[a-zA-Z]\\)")));
  for (const QString& target : {withoutKeys.trimmed(), withoutSuffix.trimmed(), caption}) {
    TAccessibilityElement hit;
    if (Search(pRoot, target.toStdString(), pPath, pLastPathIndex, 0, hit))
      return hit;
  }
  return TAccessibilityElement::Empty();
}

TAccessibilityElement FindAccessibleElement(QWidget* pWindow, const std::string& pCaption,
                                            const std::vector<std::string>& pPath,
                                            int pLastPathIndex) {
  if (!pWindow)
    return TAccessibilityElement::Empty();
  return FindAccessibleElement(QAccessible::queryAccessibleInterface(pWindow), pCaption, pPath,
                               pLastPathIndex);
}

} // namespace norvane
