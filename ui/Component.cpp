/*
 * Builds object names that are unique among the children of one Qt parent: the base name is tried
 * first, then numbered variants, each compared with the siblings' current names. Nothing is
 * reserved, so a name stays unique only until a sibling is added or renamed.
 */
#include "ui/Component.h"

#include <QObject>

namespace norvane {
namespace {

/// Whether another child of pOwner than pComponent is named pName.
bool NameTakenByOther(const QObject& pOwner, const QObject& pComponent, const QString& pName) {
  for (const QObject* child : pOwner.children())
    if (child != &pComponent && child->objectName() == pName)
      return true;
  return false;
}

} // namespace

std::string TComponentHelper::ClassName(const QObject& pComponent) {
  const std::string_view name = pComponent.metaObject()->className();
  // The last colon ends the "::", so "norvane::TVellPanel" gives "TVellPanel".
  const size_t colon = name.rfind(':');
  return std::string(colon == std::string_view::npos ? name : name.substr(colon + 1));
}

std::string TComponentHelper::GetUniqueName(const QObject& pComponent, std::string_view pBaseName) {
  const std::string base = pBaseName.empty() ? ClassName(pComponent) : std::string(pBaseName);
  const QObject* owner = pComponent.parent();
  if (!owner)
    return base;
  std::string name = base;
  for (int number = 2; NameTakenByOther(*owner, pComponent, QString::fromStdString(name)); ++number)
    name = base + std::to_string(number);
  return name;
}

void TComponentHelper::SetUniqueName(QObject& pComponent) {
  pComponent.setObjectName(QString::fromStdString(GetUniqueName(pComponent)));
}

} // namespace norvane
