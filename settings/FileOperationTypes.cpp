// The file-operation record, its enumerations' names and the flat rename-rule
// records.
#include "settings/FileOperationTypes.h"

#include "platform/Exceptions.h"
#include "services/NetUrl.h"

#include <string>
#include <utility>

namespace norvane {

// The unnamed parameter only selects the overload by its type; its value is never looked at. Each
// enumeration here has this pair of functions, one for the type's name and one for its values'
// names.
std::string_view EnumTypeName(TFileOperationType) {
  return "TFileOperationType";
}
// The names are string literals, so the returned view stays valid for the whole run. They repeat
// the enumerators' spelling, and a new enumerator needs its own case here.
std::string_view EnumIdentifier(TFileOperationType pValue) {
  switch (pValue) {
  case TFileOperationType::MoveOperation:
    return "MoveOperation";
  case TFileOperationType::CopyOperation:
    return "CopyOperation";
  case TFileOperationType::DeleteOperation:
    return "DeleteOperation";
  case TFileOperationType::DeleteNoUndoOperation:
    return "DeleteNoUndoOperation";
  case TFileOperationType::ZipOperation:
    return "ZipOperation";
  case TFileOperationType::ExecOperation:
    return "ExecOperation";
  case TFileOperationType::CompressOperation:
    return "CompressOperation";
  case TFileOperationType::DeCompressOperation:
    return "DeCompressOperation";
  case TFileOperationType::NoOperation:
    return "NoOperation";
  case TFileOperationType::PasteOperation:
    return "PasteOperation";
  }
  // Reached only by a number cast to the type that matches no enumerator; the empty view marks it
  // as having no name.
  return {};
}

std::string_view EnumTypeName(TFileOperationFlag) {
  return "TFileOperationFlag";
}
// Names a single flag, not a set: a TFileOperationFlags value has to be taken apart by its user
// first.
std::string_view EnumIdentifier(TFileOperationFlag pValue) {
  switch (pValue) {
  case TFileOperationFlag::PreservePermissions:
    return "PreservePermissions";
  case TFileOperationFlag::DeleteEmptyFolders:
    return "DeleteEmptyFolders";
  case TFileOperationFlag::CreateShortCuts:
    return "CreateShortCuts";
  case TFileOperationFlag::CreateLinks:
    return "CreateLinks";
  case TFileOperationFlag::KeepAfterZip:
    return "KeepAfterZip";
  case TFileOperationFlag::PreserveTimestamps:
    return "PreserveTimestamps";
  }
  // A value that is none of the flags above has an empty name.
  return {};
}

std::string_view EnumTypeName(TFileCollisionBehavior) {
  return "TFileCollisionBehavior";
}
// As there is no default label, a compiler that checks switches over enumerations can point out a
// missing case.
std::string_view EnumIdentifier(TFileCollisionBehavior pValue) {
  switch (pValue) {
  case TFileCollisionBehavior::KeepExisting:
    return "KeepExisting";
  case TFileCollisionBehavior::RenameExisting:
    return "RenameExisting";
  case TFileCollisionBehavior::ReplaceExisting:
    return "ReplaceExisting";
  case TFileCollisionBehavior::ReplaceOlderExisting:
    return "ReplaceOlderExisting";
  case TFileCollisionBehavior::RenameNewIfExisting:
    return "RenameNewIfExisting";
  case TFileCollisionBehavior::AskIfExisting:
    return "AskIfExisting";
  }
  return {};
}

// Fills the five fields that describe the operation. The log, undo script and original destination
// fields keep the values a new record starts with, so a caller who needs them sets them
// afterwards.
TFileOperationOptions TFileOperationOptions::Create(std::string pDestination,
                                                    TFileOperationType pOperationType,
                                                    TFileOperationFlags pFlags,
                                                    TFileCollisionBehavior pCollisionBehaviour,
                                                    int32_t pPreserveDirLevel) {
  TFileOperationOptions result;
  result.Destination = std::move(pDestination);
  result.OperationType = pOperationType;
  result.Flags = pFlags;
  result.CollisionBehavior = pCollisionBehaviour;
  result.PreserveDirLevel = pPreserveDirLevel;
  return result;
}

// Moves without flags, keeps an existing target and preserves no folder levels. The destination is
// empty and has to be filled in before the record says where to move to.
TFileOperationOptions TFileOperationOptions::Default() {
  return Create({}, TFileOperationType::MoveOperation, {}, TFileCollisionBehavior::KeepExisting,
                0);
}

// Differs from Default only in the operation type.
TFileOperationOptions TFileOperationOptions::NoOperation() {
  return Create({}, TFileOperationType::NoOperation, {}, TFileCollisionBehavior::KeepExisting, 0);
}

// Turns two independent flags into one choice. The order of the tests decides when both are set:
// CreateShortCuts wins over CreateLinks, and with neither the result is ltNone.
TLinkType TFileOperationOptions::GetLinkType() const {
  if (Flags.Contains(TFileOperationFlag::CreateShortCuts))
    return TLinkType::ltShortCut;
  if (Flags.Contains(TFileOperationFlag::CreateLinks))
    return TLinkType::ltAuto;
  return TLinkType::ltNone;
}

namespace {

// The destination as the settings keep it: a remote destination's password
// never reaches the settings file.
std::string DestinationWithoutPassword(const std::string& pDestination) {
  // Local paths leave here unchanged, so the URL parser never gets to reinterpret one.
  if (!TURL::IsURL(pDestination))
    return pDestination;
  TURL url;
  bool parsed = false;
  try {
    // TryParse reports most bad input by its result but can still raise EEncodingError, so both
    // ways of failing have to lead to the same fallback.
    parsed = TURL::TryParse(pDestination, url);
  } catch (const EEncodingError&) {
    parsed = false; // a broken escape: drop the whole user-info part below
  }
  // Without a parsed URL the password cannot be singled out, so StripCredentials works on the raw
  // text. The user name may be lost with it, which is better than storing a password.
  if (!parsed)
    return TURL::StripCredentials(pDestination);
  // Returns the text as it was typed; rebuilding it from its parts could change the spelling
  // although there is nothing to take out.
  if (url.Password.empty())
    return pDestination;
  // Only the password is cleared; the URL is then put together again from the remaining parts, the
  // user name among them.
  url.Password.clear();
  return url.AsUrl({});
}

} // namespace

const TRecordInfo& RttiRecordInfo(const TFileOperationOptions*) {
  using R = TFileOperationOptions;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The pointer parameter only selects the overload and may be null.
  static const TRecordInfo info = [] {
    TRecordInfo result = TRecordBuilder<R>("TFileOperationOptions")
                             .Field("Destination", &R::Destination)
                             .Field("OperationType", &R::OperationType)
                             .Field("Flags", &R::Flags)
                             .Field("CollisionBehavior", &R::CollisionBehavior)
                             .Field("PreserveDirLevel", &R::PreserveDirLevel)
                             .Field("CreateLogFile", &R::CreateLogFile)
                             .Field("CreateUndoScript", &R::CreateUndoScript)
                             .Field("LogFileName", &R::LogFileName)
                             .Field("UndoScriptName", &R::UndoScriptName)
                             .Field("OriginalDestination", &R::OriginalDestination)
                             .Build();
    // Replaces the getter of the first field, which must therefore remain Destination: putting
    // another Field call before it would hand out the destination under that field's name and
    // leave the password in the real one. Only reading through the record information is filtered;
    // the record itself keeps the full destination for the running operation.
    result.Fields.front().Get = [](const void* pRecord) {
      const auto& options = *static_cast<const R*>(pRecord);
      return TValue::From(DestinationWithoutPassword(options.Destination));
    };
    return result;
  }();
  return info;
}

// ---------------------------------------------------------------------------

std::string_view EnumTypeName(TRenamingType) {
  return "TRenamingType";
}
// These names tell which of the flat record's fields carry meaning, as the Create functions below
// show.
std::string_view EnumIdentifier(TRenamingType pValue) {
  switch (pValue) {
  case TRenamingType::ReplaceRule:
    return "ReplaceRule";
  case TRenamingType::InsertRule:
    return "InsertRule";
  case TRenamingType::SequenceRule:
    return "SequenceRule";
  case TRenamingType::DeleteRule:
    return "DeleteRule";
  case TRenamingType::UpperLowerCaseRule:
    return "UpperLowerCaseRule";
  }
  // No rule type has this value, so there is no name to give.
  return {};
}

std::string_view EnumTypeName(TRenamingScope) {
  return "TRenamingScope";
}
// The scope is stored with each rule whatever its type, so all five Create functions take one.
std::string_view EnumIdentifier(TRenamingScope pValue) {
  switch (pValue) {
  case TRenamingScope::FileNameOnly:
    return "FileNameOnly";
  case TRenamingScope::FileNameAndExtension:
    return "FileNameAndExtension";
  case TRenamingScope::ExtensionOnly:
    return "ExtensionOnly";
  }
  return {};
}

std::string_view EnumTypeName(TCaseMode) {
  return "TCaseMode";
}
// The record keeps this mode as a plain integer in Mode, so a caller has to cast it back to
// TCaseMode before asking for its name.
std::string_view EnumIdentifier(TCaseMode pValue) {
  switch (pValue) {
  case TCaseMode::ToUpper:
    return "ToUpper";
  case TCaseMode::ToLower:
    return "ToLower";
  case TCaseMode::FirstLetterToUpper:
    return "FirstLetterToUpper";
  }
  return {};
}

// All rules share one flat record, and each Create function fills only the fields its rule uses.
// Here RemoveString is the text to look for and InsertString its replacement; Position, Length and
// Mode keep their initial values.
TRenamingConfiguration TRenamingConfiguration::CreateReplaceRuleConfiguration(
    std::string pReplaceSource, std::string pReplaceDestination, TRenamingScope pScope,
    bool pUseRegex, bool pActive) {
  TRenamingConfiguration result;
  result.RenamingType = TRenamingType::ReplaceRule;
  result.RemoveString = std::move(pReplaceSource);
  result.InsertString = std::move(pReplaceDestination);
  result.Scope = pScope;
  result.UseRegex = pUseRegex;
  result.Active = pActive;
  return result;
}

// Position is counted from the left or the right end according to UsePositionFromLeft. It is
// stored unchecked, so a value beyond the length of a name is left to whoever applies the rule.
TRenamingConfiguration TRenamingConfiguration::CreateInsertRuleConfiguration(
    std::string pInsertText, int32_t pAtPosition, bool pInsertFromLeft, TRenamingScope pScope,
    bool pActive) {
  TRenamingConfiguration result;
  result.RenamingType = TRenamingType::InsertRule;
  result.InsertString = std::move(pInsertText);
  result.Position = pAtPosition;
  result.UsePositionFromLeft = pInsertFromLeft;
  result.Scope = pScope;
  result.Active = pActive;
  return result;
}

// Borrows fields from the other rules: InsertString carries the start number as decimal text and
// Length the pad width.
TRenamingConfiguration TRenamingConfiguration::CreateSequenceRuleConfiguration(
    int32_t pSequenceStart, int32_t pAtPosition, int32_t pPadLength, bool pInsertFromLeft,
    TRenamingScope pScope, bool pActive) {
  TRenamingConfiguration result;
  result.RenamingType = TRenamingType::SequenceRule;
  // The number is not padded yet: start 7 with pad length 3 is kept as "7" and 3, not as "007".
  // Whoever applies the rule has to turn the text back into a number to count on.
  result.InsertString = std::to_string(pSequenceStart);
  result.Position = pAtPosition;
  result.Length = pPadLength;
  result.UsePositionFromLeft = pInsertFromLeft;
  result.Scope = pScope;
  result.Active = pActive;
  return result;
}

// Takes both a text to remove and a range given by position and length. Both are stored as passed,
// without choosing between them or checking that one is set.
TRenamingConfiguration TRenamingConfiguration::CreateDeletionRuleConfiguration(
    std::string pRemoveText, int32_t pStartPosition, int32_t pDeleteLength, bool pDeleteFromLeft,
    TRenamingScope pScope, bool pUseRegEx, bool pActive) {
  TRenamingConfiguration result;
  result.RenamingType = TRenamingType::DeleteRule;
  result.RemoveString = std::move(pRemoveText);
  result.Position = pStartPosition;
  result.Length = pDeleteLength;
  result.UsePositionFromLeft = pDeleteFromLeft;
  result.Scope = pScope;
  result.UseRegex = pUseRegEx;
  result.Active = pActive;
  return result;
}

// Uses none of the text or position fields, so those stay as a new record has them.
TRenamingConfiguration TRenamingConfiguration::CreateUpperLowercaseRuleConfiguration(
    TCaseMode pMode, TRenamingScope pScope, bool pActive) {
  TRenamingConfiguration result;
  result.RenamingType = TRenamingType::UpperLowerCaseRule;
  // Stores the enumerator's number, not its name. Reordering TCaseMode would give records saved
  // earlier another meaning.
  result.Mode = static_cast<int32_t>(pMode);
  result.Scope = pScope;
  result.Active = pActive;
  return result;
}

const TRecordInfo& RttiRecordInfo(const TRenamingConfiguration*) {
  using R = TRenamingConfiguration;
  // Lists every field for all rule types, including those a given rule leaves at their initial
  // values, so one description serves the five kinds. Unlike the record above, no getter is
  // replaced here.
  static const TRecordInfo info = TRecordBuilder<R>("TRenamingConfiguration")
                                      .Field("RenamingType", &R::RenamingType)
                                      .Field("Active", &R::Active)
                                      .Field("Scope", &R::Scope)
                                      .Field("RemoveString", &R::RemoveString)
                                      .Field("InsertString", &R::InsertString)
                                      .Field("Position", &R::Position)
                                      .Field("Length", &R::Length)
                                      .Field("UsePositionFromLeft", &R::UsePositionFromLeft)
                                      .Field("UseRegex", &R::UseRegex)
                                      .Field("Mode", &R::Mode)
                                      .Build();
  return info;
}

} // namespace norvane
