#include "app/Accessibility.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QRegularExpression>
#include <QWidget>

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
  const int count = pObject->childCount();
  if (count < 1)
    return false;
  // A hit below an element without area is not visible to the user.
  const bool visible = HasArea(element.Dimension);
  for (int i = 0; i < count; ++i) {
    TAccessibilityElement hit;
    if (Search(pObject->child(i), pTarget, pPath, pLastPathIndex, pDepth + 1, hit) && visible) {
      pHit = hit;
      return true;
    }
  }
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
