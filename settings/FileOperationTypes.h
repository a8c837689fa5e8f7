// The value types of the file operations that the settings keep: the record
// that describes one file operation completely (the last one the user chose is
// a stored setting) and the flat records of the bulk-rename rules.
//
// The file-operation engine, the rename rules themselves and the text forms of
// these records come with the file-operation subsystem, which builds on these
// types; the settings need only the values, their defaults and their names.
#pragma once

#include "foundation/IOFilesCopy.h"
#include "platform/Enums.h"
#include "settings/Rtti.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// A root of the item model (the file system, an archive, a remote source).
/// Declared by the item model; a file operation only holds a reference to the
/// root that holds its destination.
class IHierarchicalRoot;

/// What a file operation does. One byte.
enum class TFileOperationType : uint8_t {
  MoveOperation,         ///< move the items into the destination folder
  CopyOperation,         ///< copy them there; empty destination: to the clipboard
  DeleteOperation,       ///< delete to the trash where the source supports it
  DeleteNoUndoOperation, ///< delete permanently
  ZipOperation,          ///< add the items to the ZIP archive named by the destination
  ExecOperation,         ///< start the program named by the destination once per item
  CompressOperation,     ///< switch on file-system compression of the items
  DeCompressOperation,   ///< switch it off
  NoOperation,           ///< nothing; a run with this type does nothing
  PasteOperation,        ///< paste the clipboard's files into the one folder handed to the run
};

std::string_view EnumTypeName(TFileOperationType);
std::string_view EnumIdentifier(TFileOperationType pValue);

/// The options a file operation may carry; bit n of TFileOperationFlags is
/// value n (the stored form of the set).
enum class TFileOperationFlag : uint8_t {
  PreservePermissions, ///< copied and moved items get the source's owner and ACL
  DeleteEmptyFolders,  ///< after a move, parents that became empty are deleted
  CreateShortCuts,     ///< a moved file leaves a shortcut to its new place
  CreateLinks,         ///< a moved file leaves a hard or symbolic link
  KeepAfterZip,        ///< the sources stay after they were added to an archive
  PreserveTimestamps,  ///< copied and moved items get the source's file times
};
using TFileOperationFlags = TEnumSet<TFileOperationFlag>;

std::string_view EnumTypeName(TFileOperationFlag);
std::string_view EnumIdentifier(TFileOperationFlag pValue);

/// What happens when the destination of a file already exists. One byte.
enum class TFileCollisionBehavior : uint8_t {
  KeepExisting,         ///< skip the file
  RenameExisting,       ///< keep the existing file as a numbered backup, then write
  ReplaceExisting,      ///< overwrite
  ReplaceOlderExisting, ///< overwrite unless the existing file is newer (2 s tolerance)
  RenameNewIfExisting,  ///< write the new file under a free name
  /// ask the user per colliding file (replace, skip, keep both, or the same
  /// for all later ones); last, so that stored numbers keep their meaning
  AskIfExisting,
};

std::string_view EnumTypeName(TFileCollisionBehavior);
std::string_view EnumIdentifier(TFileCollisionBehavior pValue);

/// Describes one file operation completely. A value type: it is copied
/// wherever it is handed on. A default-constructed record equals Default().
struct TFileOperationOptions {
  /// Destination folder (move, copy), archive file (ZIP), program (exec);
  /// empty for delete and compress; an empty copy destination means the
  /// clipboard.
  std::string Destination;
  /// The root that holds the destination; null until a run resolves it.
  /// Never stored with the settings.
  std::shared_ptr<IHierarchicalRoot> DestinationRoot;
  TFileOperationType OperationType = TFileOperationType::MoveOperation;
  TFileOperationFlags Flags;
  TFileCollisionBehavior CollisionBehavior = TFileCollisionBehavior::KeepExisting;
  /// How much of each source path is rebuilt below the destination: -1
  /// relative to the selected item's parent, 0 the whole path with the
  /// volume as a leading folder, 1 the path below the volume, n > 1 that
  /// path without its first n-1 folders.
  int32_t PreserveDirLevel = 0;
  bool CreateLogFile = false;
  bool CreateUndoScript = false;
  /// Paths of the log and the undo script; may hold environment variables
  /// and placeholders that the run expands.
  std::string LogFileName;
  std::string UndoScriptName;
  /// Set only while a ZIP for a remote destination is built locally: the
  /// remote folder that receives the finished archive.
  std::string OriginalDestination;

  /// The five given fields; no root, no log, no undo script, no original
  /// destination.
  static TFileOperationOptions Create(std::string pDestination,
                                      TFileOperationType pOperationType,
                                      TFileOperationFlags pFlags,
                                      TFileCollisionBehavior pCollisionBehaviour,
                                      int32_t pPreserveDirLevel);
  /// The stored default of the settings: a move with an empty destination,
  /// no flags, keeping existing files, directory level 0.
  static TFileOperationOptions Default();
  /// The record of a run that does nothing: type NoOperation, otherwise as
  /// Default().
  static TFileOperationOptions NoOperation();

  /// The link a move leaves: ltShortCut when CreateShortCuts is set (it wins
  /// over CreateLinks), else ltAuto when CreateLinks is, else ltNone.
  TLinkType GetLinkType() const;

  /// Every field equal; the roots compare by identity.
  bool operator==(const TFileOperationOptions&) const = default;
};

/// The stored form of the record: its fields in declaration order except the
/// destination root. A URL destination is stored without its password (the
/// user name stays); a destination that is no URL is stored as it is.
const TRecordInfo& RttiRecordInfo(const TFileOperationOptions*);

// ---------------------------------------------------------------------------
// Bulk-rename rules in their flat form

/// The kind of a rename rule.
enum class TRenamingType : uint8_t {
  ReplaceRule,
  InsertRule,
  SequenceRule,
  DeleteRule,
  UpperLowerCaseRule,
};

std::string_view EnumTypeName(TRenamingType);
std::string_view EnumIdentifier(TRenamingType pValue);

/// The part of a name a rule works on.
enum class TRenamingScope : uint8_t {
  FileNameOnly,         ///< the name without its extension
  FileNameAndExtension, ///< the full name
  ExtensionOnly,        ///< the extension alone
};

std::string_view EnumTypeName(TRenamingScope);
std::string_view EnumIdentifier(TRenamingScope pValue);

/// How an upper/lower-case rule changes the letters.
enum class TCaseMode : uint8_t { ToUpper, ToLower, FirstLetterToUpper };

std::string_view EnumTypeName(TCaseMode);
std::string_view EnumIdentifier(TCaseMode pValue);

/// The flat settings of any rename rule, one record a rule. Fields a kind
/// does not use keep their zero value. A value type.
struct TRenamingConfiguration {
  TRenamingType RenamingType = TRenamingType::ReplaceRule;
  bool Active = false;
  TRenamingScope Scope = TRenamingScope::FileNameOnly;
  /// Replace: search text or pattern; delete: texts or pattern to remove.
  std::string RemoveString;
  /// Replace: replacement; insert: text to insert; sequence: start value as
  /// decimal text.
  std::string InsertString;
  /// Insert and sequence: insert position; delete: start position.
  int32_t Position = 0;
  /// Sequence: pad length (0: no padding); delete: number of characters.
  int32_t Length = 0;
  /// Positions count from the start (true) or from the end (false).
  bool UsePositionFromLeft = false;
  /// Replace and delete: RemoveString is a regular expression.
  bool UseRegex = false;
  /// Upper/lower case: the ordinal of TCaseMode.
  int32_t Mode = 0;

  static TRenamingConfiguration CreateReplaceRuleConfiguration(std::string pReplaceSource,
                                                               std::string pReplaceDestination,
                                                               TRenamingScope pScope,
                                                               bool pUseRegex, bool pActive);
  static TRenamingConfiguration CreateInsertRuleConfiguration(std::string pInsertText,
                                                              int32_t pAtPosition,
                                                              bool pInsertFromLeft,
                                                              TRenamingScope pScope,
                                                              bool pActive);
  /// The start value is kept as its decimal text in InsertString.
  static TRenamingConfiguration CreateSequenceRuleConfiguration(int32_t pSequenceStart,
                                                                int32_t pAtPosition,
                                                                int32_t pPadLength,
                                                                bool pInsertFromLeft,
                                                                TRenamingScope pScope,
                                                                bool pActive);
  static TRenamingConfiguration CreateDeletionRuleConfiguration(std::string pRemoveText,
                                                                int32_t pStartPosition,
                                                                int32_t pDeleteLength,
                                                                bool pDeleteFromLeft,
                                                                TRenamingScope pScope,
                                                                bool pUseRegEx, bool pActive);
  static TRenamingConfiguration CreateUpperLowercaseRuleConfiguration(TCaseMode pMode,
                                                                      TRenamingScope pScope,
                                                                      bool pActive);

  bool operator==(const TRenamingConfiguration&) const = default;
};

/// The stored form of a rule: one value per field in declaration order.
const TRecordInfo& RttiRecordInfo(const TRenamingConfiguration*);

/// A rule set: the rules in the order they are applied.
using TRenamingConfigurations = std::vector<TRenamingConfiguration>;

} // namespace norvane
