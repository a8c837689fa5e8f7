// The value conditions of the expression tree: numbers (sizes, counts,
// recursion levels), dates, attribute bits (with the fixed skip-offline and
// files-or-folders forms), links whose target is gone, and permissions
// read from an item's access-control list.
#pragma once

#include "foundation/DateUtils.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/SecurityAccessControl.h"
#include "search/ExpressionsColumns.h"
#include "shell/ShellTypes.h"

#include <mutex>
#include <string>
#include <vector>

namespace norvane {

/// A comparison of a column's number with a value. An item without a value
/// in the column (the smallest 64-bit value, as fallback entries carry)
/// never matches, negated or not. Thread-safe to evaluate.
class TNumericExpression : public TMetaDataExpression, public INumberExpression {
public:
  TNumericExpression() = default;
  TNumericExpression(const TShellColumnId& pMetaData, TOperator pOperator, int64_t pSize,
                     bool pNegateCondition);
  std::string_view ClassName() const override { return "TNumericExpression"; }

  int64_t GetValue() const override { return fSize; }
  TOperator GetOperator() const override { return fOperator; }
  /// The operator after the Negated flag.
  TOperator EffectiveOperator() const;

  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const final;
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const final { return Answer(pItem); }
  /// Replaces the operator by its negation; Negated stays.
  bool Negate() override;
  /// 8.
  int32_t GetCost() const override { return 8; }
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;
  /// A plain numeric condition (also for the special forms that do not
  /// clone into their own class).
  std::shared_ptr<IExpression> Clone() const override;

  std::string GetReasonText() const override;
  std::string ToInvariantString() const override;
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  /// The answer for one item (the special forms add their pruning).
  virtual TMatchResultValue Answer(IMetaDataFormatter& pItem) const;
  /// Whether the item's value passes (false without a value).
  bool Compare(IMetaDataFormatter& pItem) const;
  std::string ValueText() const;
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

  int64_t fSize = 0;
  TOperator fOperator = TOperator::Equal;
};

/// A size condition: a folder that fails a "larger than" test holds nothing
/// larger either (NeverMatch).
class TSizeExpression : public TNumericExpression {
public:
  TSizeExpression() = default;
  TSizeExpression(const TShellColumnId& pMetaData, TOperator pOperator, int64_t pSize,
                  bool pNegateCondition)
      : TNumericExpression(pMetaData, pOperator, pSize, pNegateCondition) {}
  std::string_view ClassName() const override { return "TSizeExpression"; }
  std::shared_ptr<IExpression> Clone() const override;

protected:
  TMatchResultValue Answer(IMetaDataFormatter& pItem) const override;
};

/// A recursion-level condition: a folder that fails a "less than" test has
/// only deeper items below it (NeverMatch).
class TRecursionLevelExpression : public TNumericExpression {
public:
  TRecursionLevelExpression() = default;
  TRecursionLevelExpression(const TShellColumnId& pMetaData, TOperator pOperator, int64_t pSize,
                            bool pNegateCondition)
      : TNumericExpression(pMetaData, pOperator, pSize, pNegateCondition) {}
  std::string_view ClassName() const override { return "TRecursionLevelExpression"; }
  /// 4.
  int32_t GetCost() const override { return 4; }

protected:
  TMatchResultValue Answer(IMetaDataFormatter& pItem) const override;
};

/// A date condition: the column's file time lies in an interval (absolute,
/// or relative to today, resolved once on the first evaluation). An item
/// without a date never matches. Thread-safe to evaluate.
class TTimespanExpression : public TMetaDataExpression, public ITimespanExpression {
public:
  TTimespanExpression();
  TTimespanExpression(const TTimespan& pTimespan, const TShellColumnId& pMetaData,
                      bool pNegateCondition);
  std::string_view ClassName() const override { return "TTimespanExpression"; }

  TTimespan GetValue() const override { return fTimespan; }
  bool GetNegated() const override { return fNegateCondition; }

  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const final {
    return ResultFor(MatchValue(pItem));
  }
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const final;
  /// 14.
  int32_t GetCost() const override { return 14; }
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;
  std::shared_ptr<IExpression> Clone() const override;

  std::string GetReasonText() const override;
  /// Raises EInvalidArgumentValue when negated on a column other than the
  /// three file dates.
  std::string ToInvariantString() const override;
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

private:
  struct TBounds {
    int64_t Start = 0;
    int64_t End = 0;
  };
  /// The interval's bounds as file times, resolved once.
  const TBounds& Bounds() const;

  TTimespan fTimespan;
  mutable std::once_flag fBoundsOnce;
  mutable TBounds fBounds; // Written once, inside fBoundsOnce.
};

/// An attribute condition: every attribute of the set is set (negated:
/// none of them is). An empty set matches every item (negated: none).
class TAttributeExpression : public TMetaDataExpression, public IValueListExpression {
public:
  TAttributeExpression();
  TAttributeExpression(TAttributes pAttributes, bool pNegateCondition);
  std::string_view ClassName() const override { return "TAttributeExpression"; }

  TAttributes GetAttributes() const noexcept { return fAttributes; }
  bool GetNegated() const override { return fNegateCondition; }
  std::string GetValueCaptions() const override;
  /// Raises EConvertError for unknown or repeated letters.
  void SetValueLetters(std::string_view pLetters) override;

  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const final {
    return ResultFor(MatchValue(pItem));
  }
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const final;
  /// The Attributes column's cost.
  int32_t GetCost() const override { return TExpressionColumns::Cost(fMetaData); }
  /// The alternate-data-streams bit (15) is asked for.
  bool NeedsLinkAndStreamData() const override;
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;
  std::shared_ptr<IExpression> Clone() const override;

  std::string GetReasonText() const override;
  std::string ToInvariantString() const override;
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  /// "Attributes [RH] set" / "... not set" (localized or not).
  std::string AttributeText(bool pLocalized) const;
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

  TAttributes fAttributes = 0;
};

/// The condition every search adds: items that are not offline.
class TSkipOfflineFilesExpression : public TAttributeExpression, public IStaticExpression {
public:
  TSkipOfflineFilesExpression();
  std::string_view ClassName() const override { return "TSkipOfflineFilesExpression"; }
  /// Raises EInvalidOperation: the condition is negated by definition.
  bool Negate() override;
  std::shared_ptr<IExpression> Clone() const override;
  std::string GetReasonText() const override;
};

/// Files only, folders only, or both.
class TFilesAndFoldersExpression : public TAttributeExpression {
public:
  TFilesAndFoldersExpression() : TFilesAndFoldersExpression(TFilesFolders::ffFilesAndFolders) {}
  explicit TFilesAndFoldersExpression(TFilesFolders pFilesAndFolders);
  std::string_view ClassName() const override { return "TFilesAndFoldersExpression"; }
  TFilesFolders GetFilesAndFolders() const noexcept { return fFilesAndFolders; }
  /// 6.
  int32_t GetCost() const override { return 6; }
  bool RestrictsToFiles() const override { return fFilesAndFolders == TFilesFolders::ffFilesOnly; }
  bool NeedsFolderTotals() const override { return false; }
  bool NeedsLinkAndStreamData() const override { return false; }
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;
  std::shared_ptr<IExpression> Clone() const override;
  std::string GetReasonText() const override;

protected:
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

private:
  void ApplyFilesAndFolders();

  TFilesFolders fFilesAndFolders = TFilesFolders::ffFilesAndFolders;
};

/// Links whose target is gone: a symbolic link whose final target does not
/// exist, or a ".desktop" entry (Type=Link with a file URL or path, or an
/// application whose program path is absolute) whose target does not
/// exist. Targets that are URLs of other schemes, hold an unexpanded "%"
/// or lie on network paths never count. Reads the file system for every
/// item. Thread-safe.
class TInvalidShortcutExpression : public TNegatableExpression, public IStaticExpression {
public:
  TInvalidShortcutExpression() = default;
  std::string_view ClassName() const override { return "TInvalidShortcutExpression"; }

  /// Whether the item is a link with a missing target.
  static bool IsInvalidShortcut(IMetaDataFormatter& pItem);
  /// The target a link or desktop entry at pPath names; empty for neither.
  static std::string ShortcutTarget(std::string_view pPath, bool pIsSymbolicLink);

  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const override;
  /// 34.
  int32_t GetCost() const override { return 34; }
  std::shared_ptr<IExpression> Clone() const override;

  std::string ToString() const override;
  std::string ToInvariantString() const override { return "Link with invalid target"; }
  /// Raise EInvalidOperation.
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

private:
  TLazyShared<IMatchResult> fMatchResult;
};

/// Items whose access-control list grants or denies an account (or, with
/// parent groups, a group it belongs to) given rights; or, with
/// aetNoEffectiveAccess, items where the account has no allowing entry.
/// The first entry that fits decides. Reads the item's security for every
/// item. Thread-safe; the account's groups are read once, on first use.
class TPermissionExpression : public TBaseExpression, public IPermissionsExpression {
public:
  TPermissionExpression() = default;
  TPermissionExpression(TPermissionSetting pValue, TAccessElementTypes pAccessTypes,
                        bool pIncludeParentGroups);
  std::string_view ClassName() const override { return "TPermissionExpression"; }

  TPermissionSetting GetValue() const override { return fValue; }
  TAccessElementTypes GetAccessTypes() const override { return fAccessTypes; }
  bool GetIncludeParentGroups() const noexcept { return fIncludeParentGroups; }
  /// The access mask asked for: specific bits as given, the four generic
  /// bits mapped to the rights they stand for.
  static TAccessRights RightsForMatching(TAccessRights pAccessRights);

  /// Errors reading the security of local (and ssh) items propagate; for
  /// other sources the answer is NoMatch. With parent groups, an account of
  /// a directory domain ("corp.example\\jdoe", a domain other than this
  /// computer's) has its groups, nested ones included, from the directory;
  /// a failed directory search raises EOSError for every item (the search's
  /// error list names it) instead of matching as if the account had none.
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const override;
  /// 30.
  int32_t GetCost() const override { return 30; }
  std::shared_ptr<IExpression> Clone() const override;

  std::string ToString() const override;
  std::string ToInvariantString() const override;
  /// Raise EInvalidOperation.
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

private:
  const std::vector<std::string>& ParentGroups() const;
  bool AccountFits(std::string_view pAccountName, bool pIsEveryone) const;
  bool TypeFits(TAccessElementType pType) const;

  TPermissionSetting fValue;
  TAccessElementTypes fAccessTypes;
  bool fIncludeParentGroups = false;
  TAccessRights fAccessRightsForMatching = 0;
  mutable std::once_flag fGroupsOnce;
  mutable std::vector<std::string> fParentGroups; // Written once, inside fGroupsOnce.
  /// Why the directory could not tell the account's groups; written once,
  /// inside fGroupsOnce. Raised on every use, so that the search reports it.
  mutable std::string fGroupsError;
  mutable uint32_t fGroupsErrorCode = 0;
};

} // namespace norvane
