// Objects to and from XML: as text through a settings storage without file
// (snapshots of registered objects, objects held as XML strings), and straight
// on DOM nodes by their published properties.
#include "foundation/StringUtils.h"
#include "settings/OptionsReaderWriter.h"
#include "settings/Rtti.h"
#include "settings/XmlHelpers.h"

namespace norvane {

namespace {

/// The node the prefix path names below pNode; created as needed with
/// pCreate, else empty when a part is missing.
pugi::xml_node FollowPrefix(pugi::xml_node pNode, std::string_view pPrefix, bool pCreate) {
  // For "A\B" the first pass takes "A" and leaves "B", the second takes "B" and leaves nothing.
  // Without pCreate a missing part makes pNode empty, which ends the loop early, so callers must
  // test the result.
  while (pNode && !pPrefix.empty()) {
    size_t separator = pPrefix.find('\\');
    std::string_view part = pPrefix.substr(0, separator);
    pPrefix =
        separator == std::string_view::npos ? std::string_view() : pPrefix.substr(separator + 1);
    // Empty parts from a leading, trailing or doubled backslash are skipped, so "\A\\B" leads to
    // the same node as "A\B".
    if (!part.empty())
      pNode = TVELLXMLDomElement::GetSubNode(part, pNode, pCreate);
  }
  return pNode;
}

// Null when the value holds something other than an object reference. The pointer points into
// pValue, so callers keep the value in a local for as long as they use it.
const TObjectRef* ObjectOf(const TValue& pValue) {
  return std::get_if<TObjectRef>(&pValue.Data());
}

} // namespace

// The text is parsed into a temporary storage, and pObject is then filled in place from it. An
// empty reference or a parse error returns before pObject is touched.
bool TVELLXMLDomElement::GetObjectByXMLString(const TObjectRef& pObject,
                                              std::string_view pXMLString) {
  if (!pObject)
    return false;
  TXMLOptionsReaderWriter storage;
  storage.Assign(pXMLString);
  if (!storage.GetLastXMLParseError().empty())
    return false;
  return ReadSerializableObject(pObject, storage, {});
}

std::string TVELLXMLDomElement::GetXMLStringByObject(const TObjectRef& pObject,
                                                     std::string_view pObjectName, bool pLineBreak,
                                                     bool pUseCDATA) {
  if (!pObject)
    return {};
  // At the top level the storage matches its root by name, so the root must
  // not carry the object's name, or the object would be written into it.
  TXMLOptionsReaderWriter storage(SameAsciiText(pObjectName, "XMLObject") ? "XMLObjects"
                                                                          : "XMLObject");
  // With both flags set pLineBreak wins and CDATA is not requested. The choice has to be made
  // before the object is written below.
  if (pUseCDATA && !pLineBreak)
    storage.SetUseCData(true);
  storage.EnsureWriteSettings();
  WriteSerializableObject(pObject, storage, pObjectName);
  return storage.GetXMLString(pLineBreak);
}

void TVELLXMLDomElement::WriteObject(const IRttiObject& pObject, pugi::xml_node pXMLNode,
                                     std::string_view pPrefix) {
  pugi::xml_node node = FollowPrefix(pXMLNode, pPrefix, true);
  if (!node)
    return;
  const TClassInfo& classInfo = pObject.GetClassInfo();
  pugi::xml_attribute type = node.attribute("Type");
  // An existing attribute is reused, so writing into the same node again replaces the type instead
  // of adding a second "Type", which XML does not allow.
  if (!type)
    type = node.append_attribute("Type");
  type.set_value(classInfo.Name.c_str());
  for (const TPropertyInfo* property : classInfo.Properties()) {
    if (!property->Published || !property->IsReadable() || !property->IsStored(pObject))
      continue;
    const TValue value = property->Get(pObject);
    const std::string& name = property->Name;
    switch (value.Kind()) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkSet:
      // Only the low 32 bits are kept and written as a signed number: 4294967295 becomes "-1".
      // ReadObject turns it back for unsigned types, characters and sets.
      WriteInteger(name, node, static_cast<int32_t>(static_cast<uint32_t>(value.AsOrdinal())));
      break;
    case TTypeKind::tkEnumeration:
      // Booleans are of the enumeration kind too, so they are picked out first to get their text
      // form.
      if (TypeIsBoolean(*value.Type()))
        WriteBool(name, node, value.AsOrdinal() != 0);
      else
        WriteInteger(name, node, static_cast<int32_t>(value.AsOrdinal()));
      break;
    case TTypeKind::tkFloat:
      WriteFloat(name, node, value.AsFloat());
      break;
    case TTypeKind::tkString:
      WriteString(name, node, value.AsString());
      break;
    case TTypeKind::tkInt64:
      WriteInt64(name, node, value.AsOrdinal());
      break;
    case TTypeKind::tkClass:
      // A property without an object leaves no element at all. Otherwise the recursive call writes
      // the held object's own class name and properties into the child.
      if (const TObjectRef* object = ObjectOf(value); object && object->Rtti)
        WriteObject(*object->Rtti, GetSubNode(name, node, true));
      break;
    default:
      break;
    }
  }
}

// The properties come from the class of pObject itself; the "Type" attribute that WriteObject
// leaves is not compared.
void TVELLXMLDomElement::ReadObject(IRttiObject& pObject, pugi::xml_node pXMLNode,
                                    std::string_view pPrefix) {
  pugi::xml_node node = FollowPrefix(pXMLNode, pPrefix, false);
  if (!node)
    return;
  for (const TPropertyInfo* property : pObject.GetClassInfo().Properties()) {
    if (!property->Published || !property->IsReadable())
      continue;
    const std::string& name = property->Name;
    const TTypeInfo* type = property->Type;
    // Objects are handled before the writable test because they are filled in place and the
    // property is never set. A read-only object property is therefore still read, while one that
    // holds no object is passed over.
    if (type->Kind == TTypeKind::tkClass) {
      const TValue value = property->Get(pObject);
      if (const TObjectRef* object = ObjectOf(value); object && object->Rtti)
        if (pugi::xml_node child = GetSubNode(name, node, false))
          ReadObject(*object->Rtti, child);
      continue;
    }
    if (!property->IsWritable())
      continue;
    switch (type->Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkSet: {
      int32_t number = 0;
      // The 0 is only a filler: a missing child returns false, so it never reaches the property.
      if (ReadInteger(name, node, number, 0)) {
        // For text "-1" an unsigned type gets 4294967295, since the 32 bits are widened without
        // sign, while a signed integer gets -1.
        const bool keepBits = !type->IsSigned || type->Kind != TTypeKind::tkInteger;
        property->Set(pObject, TValue(type, keepBits ? int64_t{static_cast<uint32_t>(number)}
                                                     : int64_t{number}));
      }
      break;
    }
    case TTypeKind::tkEnumeration:
      if (TypeIsBoolean(*type)) {
        bool flag = false;
        if (ReadBool(name, node, flag, false))
          property->Set(pObject, TValue(type, int64_t{flag ? 1 : 0}));
      } else {
        int32_t number = 0;
        if (ReadInteger(name, node, number, 0))
          property->Set(pObject, TValue(type, int64_t{number}));
      }
      break;
    case TTypeKind::tkFloat: {
      double number = 0;
      if (ReadFloat(name, node, number, 0))
        property->Set(pObject, TValue(type, number));
      break;
    }
    case TTypeKind::tkString: {
      std::string text;
      // A child that is present but empty sets an empty string; only a missing child keeps the old
      // text.
      if (ReadString(name, node, text))
        property->Set(pObject, TValue(type, std::move(text)));
      break;
    }
    case TTypeKind::tkInt64: {
      int64_t number = 0;
      if (ReadInt64(name, node, number, 0))
        property->Set(pObject, TValue(type, number));
      break;
    }
    default:
      break;
    }
  }
}

} // namespace norvane
