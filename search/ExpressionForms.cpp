// Expression trees as XML text.
#include "search/ExpressionForms.h"

#include "concurrency/GenericsSerializable.h"
#include "settings/Rtti.h"
#include "settings/XmlHelpers.h"

#include <pugixml.hpp>

namespace norvane {

// Parses the text twice: here only to learn the root's class and create an object of it, then in
// GetObjectByXMLString to fill that object.
std::shared_ptr<IExpression> TExpressionForms::FromXMLString(std::string_view pXMLString) {
  pugi::xml_document document;
  if (!document.load_buffer(pXMLString.data(), pXMLString.size()))
    return nullptr;
  const pugi::xml_node root = document.document_element();
  if (!root)
    return nullptr;
  std::shared_ptr<IVELLSerializable> object =
      TSerializableClassRegistry::Create(root.attribute("Type").as_string());
  // A null object casts to null, so this one test rejects both a failed creation and a
  // serializable class that is not an expression.
  auto expression = std::dynamic_pointer_cast<IExpression>(object);
  if (!expression)
    return nullptr;
  TObjectRef reference;
  // The reference and the returned expression share one instance, so values must be read into this
  // object to reach the caller.
  reference.Serializable = object;
  if (!TVELLXMLDomElement::GetObjectByXMLString(reference, pXMLString))
    return nullptr;
  return expression;
}

std::string TExpressionForms::ToXMLString(const std::shared_ptr<IExpression>& pExpression) {
  return pExpression ? pExpression->ToXMLString() : std::string{};
}

} // namespace norvane
