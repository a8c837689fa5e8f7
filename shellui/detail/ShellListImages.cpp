#include "shellui/detail/ShellListImages.h"

#include <QPainter>

namespace norvane {

void TShellListImages::Draw(QPainter& pPainter, const QRect& pTarget, int pIndex,
                            bool pGhosted) const {
  if (pIndex < 0 || pIndex >= Count())
    return;
  fIcons[static_cast<size_t>(pIndex)].paint(&pPainter, pTarget, Qt::AlignCenter,
                                            pGhosted ? QIcon::Disabled : QIcon::Normal);
}

int TShellListImages::IndexOf(const std::string& pName, const std::string& pFallbackName,
                              const QIcon& pLastResort) {
  const std::string key = pName + '\n' + pFallbackName;
  if (const auto found = fIndexes.find(key); found != fIndexes.end())
    return found->second;
  QIcon icon;
  std::string name;
  for (const std::string& candidate : {pName, pFallbackName})
    if (!candidate.empty() && QIcon::hasThemeIcon(QString::fromStdString(candidate))) {
      icon = QIcon::fromTheme(QString::fromStdString(candidate));
      name = candidate;
      break;
    }
  if (icon.isNull())
    icon = pLastResort;
  const int index = static_cast<int>(fIcons.size());
  fIcons.push_back(icon);
  fNames.push_back(name);
  fIndexes.emplace(key, index);
  return index;
}

std::string TShellListImages::NameAt(int pIndex) const {
  return pIndex >= 0 && pIndex < Count() ? fNames[static_cast<size_t>(pIndex)] : std::string();
}

} // namespace norvane
