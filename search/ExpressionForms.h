// The stored form of whole expression trees: a tree written by
// IExpression::ToXMLString is read back by the class name in its element,
// through the classes registered with RegisterExpressionClasses. (The other
// forms, texts, remote queries and JSON, are each node's own operations.)
#pragma once

#include "search/ExpressionInterfaces.h"

#include <memory>
#include <string_view>

namespace norvane {

/// Reading and writing trees as XML text. Thread-safe (each call reads with
/// its own storage).
struct TExpressionForms {
  /// The tree stored in pXMLString (the root element's "Type" names the
  /// node class). Null when the text does not parse, names no registered
  /// node class or holds nothing readable; node classes that are not
  /// registered are skipped inside AND/OR nodes.
  static std::shared_ptr<IExpression> FromXMLString(std::string_view pXMLString);
  /// The same as pExpression->ToXMLString(); empty for null.
  static std::string ToXMLString(const std::shared_ptr<IExpression>& pExpression);
};

} // namespace norvane
