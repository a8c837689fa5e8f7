// Small vocabulary types and interfaces shared by the containers and every
// subsystem above them: the operation a change notification carries, the
// disposable interface, and the settings storage that serializable objects
// write themselves into (implemented by settings/, used here by the
// serializable containers, so it is declared below both).
#pragma once

#include "platform/Enums.h"
#include "platform/Guid.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The operation that a change notification carries.
enum class TElementOperation : uint8_t {
  tvoInvalid = 0,
  tvoAdd = 1,
  tvoRemove = 2,
  tvoChanged = 3,
  tvoFinished = 4,
};

/// How IOptionsReaderWriter::MoveToChildSection enters a section.
enum class TCreationOption : uint8_t { coNever, coIfNotExists, coAlways };

inline std::string_view EnumTypeName(TElementOperation) {
  return "TElementOperation";
}
inline std::string_view EnumIdentifier(TElementOperation pValue) {
  switch (pValue) {
  case TElementOperation::tvoInvalid:
    return "tvoInvalid";
  case TElementOperation::tvoAdd:
    return "tvoAdd";
  case TElementOperation::tvoRemove:
    return "tvoRemove";
  case TElementOperation::tvoChanged:
    return "tvoChanged";
  case TElementOperation::tvoFinished:
    return "tvoFinished";
  }
  return {};
}
inline std::string_view EnumTypeName(TCreationOption) {
  return "TCreationOption";
}
inline std::string_view EnumIdentifier(TCreationOption pValue) {
  switch (pValue) {
  case TCreationOption::coNever:
    return "coNever";
  case TCreationOption::coIfNotExists:
    return "coIfNotExists";
  case TCreationOption::coAlways:
    return "coAlways";
  }
  return {};
}

/// Which picture of an item is asked for.
enum class TImageKind : uint8_t { ikNormal, ikSelected, ikState, ikOverlay };
inline std::string_view EnumTypeName(TImageKind) {
  return "TImageKind";
}
inline std::string_view EnumIdentifier(TImageKind pValue) {
  switch (pValue) {
  case TImageKind::ikNormal:
    return "ikNormal";
  case TImageKind::ikSelected:
    return "ikSelected";
  case TImageKind::ikState:
    return "ikState";
  case TImageKind::ikOverlay:
    return "ikOverlay";
  }
  return {};
}

/// Something that has an icon: items and the enumerators that make them. The
/// icons themselves (the image list) belong to the user interface, which
/// installs them as IFileTypeIcons (shell/MimeTypes.h); here an icon is its
/// index there.
class IImageProvider {
public:
  static constexpr TGuid IID{"{8B2187BF-10E8-4AEF-83BE-5C3C82AFC95E}"};
  virtual ~IImageProvider() = default;
  /// For ikNormal and ikSelected the icon index at pLongestEdge pixels
  /// (-1 when no icons are installed) and true; for ikState and ikOverlay
  /// -1 and false.
  virtual bool GetImage(TImageKind pImageKind, int pLongestEdge, int& pImageIndex) = 0;
};

/// An object that can be told to release what it holds before its last
/// reference goes. Implementations tolerate a second call.
class IDisposable {
public:
  static constexpr TGuid IID{"{6708F9BF-0237-462F-AFA2-DF8EF21939EB}"};
  virtual ~IDisposable() = default;
  virtual void Dispose() = 0;
};

/// Called with the exception raised while converting a read value and the
/// name of the value being read.
using TConvertExceptionEvent =
    std::function<void(std::exception_ptr pException, const std::string& pName)>;

/// The settings storage: a tree of sections (elements) with named values,
/// walked through one current section. At the top level (nothing entered, or
/// after leaving the outermost section) the storage's root section is
/// current. Names of sections and values compare without regard to ASCII
/// letter case. Not thread-safe: one thread uses a storage at a time.
class IOptionsReaderWriter {
public:
  static constexpr TGuid IID{"{0D152F90-A31E-4091-AD70-7D027A7CBB81}"};
  virtual ~IOptionsReaderWriter() = default;

  /// Whether collections empty themselves before they read.
  virtual bool GetClearCollectionsOnReading() const = 0;
  virtual void SetClearCollectionsOnReading(bool pValue) = 0;
  /// True for a storage that lives on another machine.
  virtual bool IsRemote() const = 0;
  /// The program version that wrote the storage that was read last; empty
  /// when unknown.
  virtual std::string GetLastReadAppVersion() const = 0;
  virtual TConvertExceptionEvent GetOnConvertException() const = 0;
  virtual void SetOnConvertException(TConvertExceptionEvent pEvent) = 0;
  /// How many numbered backups a save keeps.
  virtual void SetNumberOfBackups(int pCount) = 0;
  /// Prepares the storage for writing (a new document gets its root).
  virtual void EnsureWriteSettings() = 0;

  /// When the current section's first child node is a section, it becomes
  /// current (true); otherwise false and nothing changes.
  virtual bool MoveToFirstChild() = 0;
  /// The next sibling section of the current one becomes current (true);
  /// false when there is none.
  virtual bool MoveToNextSibling() = 0;
  /// Enters a child section. A name with a backslash enters each part in
  /// turn (false when a part fails). coAlways appends a new section;
  /// coIfNotExists enters the first of that name or appends one; coNever
  /// enters the first of that name or returns false and stays.
  virtual bool MoveToChildSection(std::string_view pSectionName,
                                  TCreationOption pCreationOptions) = 0;
  /// The parent of the current section becomes current; from the outermost
  /// section the storage returns to the top level.
  virtual void MoveToParentSection() = 0;
  /// Returns to the top level, then enters the named section as
  /// MoveToChildSection does.
  virtual bool MoveToFirstLevelSection(std::string_view pSectionName,
                                       TCreationOption pCreationOptions) = 0;
  /// Whether the current section has the named child section (backslash
  /// paths allowed). Does not move.
  virtual bool SectionExists(std::string_view pSectionName) = 0;
  /// Removes every child of the current section; its attributes stay.
  virtual void EraseCurrentSection() = 0;
  /// Removes the named value of the current section.
  virtual void DeleteOption(std::string_view pVarName) = 0;

  // Reading: false (and the value emptied or 0) when the value is missing
  // or its text does not convert; a failed conversion also goes to the
  // conversion-exception event. An empty name reads the current section's
  // own text.
  virtual bool ReadBool(std::string_view pVarName, bool& pValue) = 0;
  virtual bool ReadInteger(std::string_view pVarName, int32_t& pValue) = 0;
  virtual bool ReadInt64(std::string_view pVarName, int64_t& pValue) = 0;
  virtual bool ReadFloat(std::string_view pVarName, double& pValue) = 0;
  virtual bool ReadString(std::string_view pVarName, std::string& pValue) = 0;
  virtual bool ReadStrings(std::string_view pVarName, std::vector<std::string>& pValue) = 0;

  // Writing: replaces the named value of the current section or appends
  // it; an empty name writes the current section's own text.
  virtual void WriteBool(std::string_view pVarName, bool pValue) = 0;
  virtual void WriteInteger(std::string_view pVarName, int32_t pValue) = 0;
  virtual void WriteInt64(std::string_view pVarName, int64_t pValue) = 0;
  virtual void WriteFloat(std::string_view pVarName, double pValue) = 0;
  virtual void WriteString(std::string_view pVarName, std::string_view pValue) = 0;
  virtual void WriteStrings(std::string_view pVarName, const std::vector<std::string>& pValue) = 0;

  /// Sets the "Type" attribute of the current section.
  virtual void WriteObjectType(std::string_view pType) = 0;
  /// The "Type" attribute of the current section; empty when missing.
  virtual std::string ReadObjectType() = 0;
  /// The name of the current section; empty at the top level.
  virtual std::string ReadCurrentName() = 0;
};

/// An object that writes itself into the current section of a settings
/// storage and reads itself back. A non-empty prefix names a child section
/// (backslash path allowed) under the current one.
class IVELLSerializable {
public:
  static constexpr TGuid IID{"{3AF432A2-A396-11DE-8ABA-A2F555D89593}"};
  virtual ~IVELLSerializable() = default;
  virtual void WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) = 0;
  /// True when something was read.
  virtual bool ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) = 0;
};

} // namespace norvane
