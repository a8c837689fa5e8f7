// Component names that are unique within their owner: a control's object
// name is its component name, its Qt parent its owner. The base of a name is
// the class name without the namespace ("TVellPanel"), or one given.
//
// GUI thread only (object trees are the GUI thread's).
#pragma once

#include <string>
#include <string_view>

class QObject;

namespace norvane {

class TComponentHelper {
public:
  TComponentHelper() = delete;

  /// The class name of pComponent without its namespace.
  static std::string ClassName(const QObject& pComponent);
  /// The base (pBaseName, or the class name when it is empty) when no other
  /// child of the owner has that name; else the base followed by 2, 3, ...:
  /// the first number whose name no other child of the owner holds. A
  /// component without an owner gets the base.
  static std::string GetUniqueName(const QObject& pComponent, std::string_view pBaseName = {});
  /// Names the component GetUniqueName with an empty base.
  static void SetUniqueName(QObject& pComponent);
};

} // namespace norvane
