// The column conditions of the expression tree: the common base of every
// condition on one column (TMetaDataExpression) and the string conditions
// built on it: any text column with twelve operators and whole-word
// matching (TStringExpression), the parent-folder names, the file groups
// and the file content.
#pragma once

#include "search/Expressions.h"

#include <memory>
#include <string>
#include <string_view>

namespace norvane {

class IPattern;
class TContentRegEx;
class TFileMask;

namespace detail {
class TFoldedText;
}

/// The columns these conditions name (the program's own columns and the
/// search columns).
struct TExpressionColumns {
  static TShellColumnId Name();
  static TShellColumnId Path();            ///< vt_DisplayPath
  static TShellColumnId FullPath();        ///< vt_FullPath: Path (encoded)
  static TShellColumnId FolderPath();      ///< vt_DisplayPathWithoutName
  static TShellColumnId PathWithoutName(); ///< vt_PathWithoutName: Folder Path (encoded)
  static TShellColumnId Extension();
  static TShellColumnId Attributes();
  static TShellColumnId ProtocolPrefix();
  static TShellColumnId FileName();            ///< search column 54: names of files only
  static TShellColumnId FolderName();          ///< search column 55: names of folders only
  static TShellColumnId FileType();            ///< search column 56: the file group
  static TShellColumnId ParentFolderName();    ///< search column 57
  static TShellColumnId AnyParentFolderName(); ///< search column 58
  static TShellColumnId FileContent();         ///< search column 59
  static TShellColumnId FileContentNoCase();   ///< search column 60
  static TShellColumnId ObjectName();          ///< search column 61: file or folder name
  /// The evaluation cost of a condition on a column: attributes 10, names
  /// and file groups 12, parent folder names 14, paths 16, owner 30,
  /// content 46 / 50, any other column 36.
  static int32_t Cost(const TShellColumnId& pColumn);
};

/// A condition on one column: the column, the negation flag, the shared
/// reason of a match and the meta-information. Thread-safe to evaluate.
class TMetaDataExpression : public TNegatableExpression,
                            public IExpressionMetaInformation,
                            public IMetaDataExpression {
public:
  TMetaDataExpression() = default;
  TMetaDataExpression(const TShellColumnId& pMetaData, bool pNegateCondition);

  TShellColumnId GetMetaData() const override { return fMetaData; }
  void SetMetaData(const TShellColumnId& pValue) { fMetaData = pValue; }
  /// The localized text of the condition (also its ToString and the text
  /// of its reason).
  virtual std::string GetReasonText() const = 0;
  std::string ToString() const override { return GetReasonText(); }

  bool RestrictsToFiles() const override { return false; }
  /// Size, Allocated, Files, Folders and the three dates.
  bool NeedsFolderTotals() const override;
  /// Hardlinks.
  bool NeedsLinkAndStreamData() const override;
  bool CanPruneSubtrees() const override { return false; }
  /// The column's cost (TExpressionColumns::Cost).
  int32_t GetCost() const override { return TExpressionColumns::Cost(fMetaData); }
  /// The negatable test and the same column.
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;

protected:
  /// The reason every match of this condition returns, made once.
  const std::shared_ptr<IMatchResult>& SharedReason() const;
  /// The result object of an answer: the shared reason for Match, else the
  /// shared NoMatch or NeverMatch.
  std::shared_ptr<IMatchResult> ResultFor(TMatchResultValue pValue) const;
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

  TShellColumnId fMetaData;

private:
  TLazyShared<IMatchResult> fMatchResult;
};

/// What a string or content condition is built from.
struct TStringExpressionParameters {
  std::string Value;
  TStringOperator Operator = TStringOperator::Equals;
  TShellColumnId MetaData;
  bool NegateCondition = false;
  bool CaseSensitive = false;
  bool WholeWordOnly = false;

  static TStringExpressionParameters Create(std::string pValue, TStringOperator pOperator,
                                            const TShellColumnId& pMetaData, bool pNegateCondition,
                                            bool pWholeWordOnly, bool pCaseSensitive);
  /// The column is the case-sensitive content column with pCaseSensitive,
  /// else the content column without regard to case.
  static TStringExpressionParameters CreateForFileContent(std::string pValue,
                                                          TStringOperator pOperator,
                                                          bool pCaseSensitive, bool pWholeWordOnly,
                                                          bool pNegateCondition);
};

/// A condition on the text of a column: equals, starts with, contains, ends
/// with, wildcard pattern and regular expression, each also negated; the
/// whole-word rule for starts with, contains, ends with and patterns; on
/// paths the pruning of folder sub-trees (NeverMatch). Everything that
/// depends only on the value is prepared at construction; Matches reads one
/// column text and compares it in place. Thread-safe to evaluate.
class TStringExpression : public TMetaDataExpression, public IStringExpression {
public:
  /// Empty and false everything (the form the XML reader creates; such a
  /// condition never checks sub-folder paths).
  TStringExpression();
  explicit TStringExpression(const TStringExpressionParameters& pParameters);
  TStringExpression(std::string pValue, TStringOperator pOperator, const TShellColumnId& pMetaData,
                    bool pNegateCondition);
  ~TStringExpression() override;

  std::string_view ClassName() const override { return "TStringExpression"; }

  std::string GetValue() const override { return fValue; }
  TStringOperator GetOperator() const override { return fOperator; }
  bool GetWholeWordOnly() const override { return fWholeWordOnly; }
  bool GetCaseSensitive() const override { return fCaseSensitive; }
  /// The value as compared (wildcards dropped, "." put in front of
  /// extensions).
  const std::string& GetValueForMatching() const noexcept { return fValueForMatching; }
  TStringExpressionParameters GetParameters() const;

  /// The shared reason when Evaluate holds for the operator after negation;
  /// else NeverMatch when the item's sub-tree cannot match either, else
  /// NoMatch. Thread-safe.
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const final;
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const final;
  /// A wildcard or regular-expression condition (also negated) on the
  /// object name: its mask or expression. It decides unless the whole-word
  /// rule also applies. Not for the subclasses, which evaluate otherwise.
  bool GetNameTest(TNameTest& pTest) const override;
  /// The test of one operator (negated operators through the virtual call,
  /// so subclasses apply).
  virtual bool Evaluate(IMetaDataFormatter& pItem, TStringOperator pOperator) const;
  /// The wildcard pattern (Matches operators) or regular-expression pattern
  /// (MatchesRegEx operators) of the value on the column; null for the
  /// other operators. Made once; the reference lives as long as the
  /// condition (no reference count is touched per item).
  virtual const std::shared_ptr<IPattern>& GetPattern() const;

  /// Replaces the operator by its negation; Negated stays.
  bool Negate() override;
  /// 5 when the condition can prune, else the column's cost.
  int32_t GetCost() const override;
  bool CanPruneSubtrees() const override;
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;
  std::shared_ptr<IExpression> Clone() const override;

  std::string GetReasonText() const override;
  std::string ToInvariantString() const override;
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  /// Recomputes everything derived from value, operator and column.
  virtual void Prepare();
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;
  /// The value in double quotes (unless already quoted; empty stays empty).
  std::string QuotedValue() const;
  /// The operator after the Negated flag.
  TStringOperator EffectiveOperator() const;
  /// Whether the item's whole sub-tree fails too.
  bool PruneTest(IMetaDataFormatter& pItem) const;
  /// The "NOT (...)" wrapping of remote queries.
  std::string WrapNegatedQuery(std::string pQuery) const;

  std::string fValue;
  std::string fValueForMatching;
  TStringOperator fOperator = TStringOperator::Equals;
  bool fCheckSubFolderFullPaths = false;
  bool fWholeWordOnly = false;
  bool fCaseSensitive = false;
  /// The column is the any-parent-folder-name column (set by Prepare).
  bool fOnAnyParentFolder = false;

private:
  bool WholeWordTest(std::string_view pText, TStringOperator pOperator) const;

  /// Made by Prepare, read by every evaluation.
  std::unique_ptr<detail::TFoldedText> fFolded;
  /// The whole-word form of the Matches operator (value as one mask).
  std::unique_ptr<TFileMask> fWordMask;
  mutable TLazyShared<IPattern> fPattern;
};

/// A condition on the name of the parent folder, or of any folder above
/// the item. Thread-safe to evaluate.
class TParentFolderNameExpression : public TStringExpression {
public:
  TParentFolderNameExpression() = default;
  TParentFolderNameExpression(std::string pValue, TStringOperator pOperator, bool pAnyParent,
                              bool pNegateCondition);
  std::string_view ClassName() const override { return "TParentFolderNameExpression"; }
  /// The inherited pattern for the pattern operators; else an exact or
  /// wildcard pattern of the value made for the operator.
  const std::shared_ptr<IPattern>& GetPattern() const override;
  bool Evaluate(IMetaDataFormatter& pItem, TStringOperator pOperator) const override;
  std::shared_ptr<IExpression> Clone() const override;

private:
  /// The operator patterns, made once (the value does not change during a
  /// search).
  mutable TLazyShared<IPattern> fOperatorPattern;
};

/// A selected search location as a condition on an item's full path: the
/// item lies below the location (at any depth, or with DirectOnly directly in
/// it; the location itself is not below itself). The location is a literal
/// path (DepthBelowLocation): "*", "?" and "%NAME%" are characters, and
/// native paths compare byte for byte. Negated: the item does not lie there.
/// Never prunes. Thread-safe to evaluate; allocates nothing per item.
class TLocationExpression : public TMetaDataExpression {
public:
  /// No location (the form the settings reader creates): matches nothing.
  TLocationExpression();
  TLocationExpression(std::string pLocation, bool pDirectOnly, bool pNegateCondition);
  std::string_view ClassName() const override { return "TLocationExpression"; }

  const std::string& GetLocation() const noexcept { return fLocation; }
  bool GetDirectOnly() const noexcept { return fDirectOnly; }

  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter& pItem) const final {
    return ResultFor(MatchValue(pItem));
  }
  TMatchResultValue MatchValue(IMetaDataFormatter& pItem) const final;
  bool IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const override;
  std::shared_ptr<IExpression> Clone() const override;

  /// "Path lies below "/a/b/"" (or "lies directly in", "does not lie below").
  std::string GetReasonText() const override;
  std::string ToInvariantString() const override;
  /// The location as a path prefix.
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  void WriteValues(IOptionsReaderWriter& pWriter) const override;
  void ReadValues(IOptionsReaderWriter& pReader) override;

private:
  std::string_view OperatorText() const;

  std::string fLocation;
  bool fDirectOnly = false;
};

/// A condition on the file group of an item ("Documents", "Pictures" ...):
/// Equals and NotEquals only. The fallback group (the one holding "*")
/// holds the items that no other group claims. The group is looked up when
/// the condition is prepared. Thread-safe to evaluate.
class TFileTypeGroupExpression : public TStringExpression {
public:
  TFileTypeGroupExpression() = default;
  TFileTypeGroupExpression(std::string pValue, TStringOperator pOperator, bool pNegate);
  std::string_view ClassName() const override { return "TFileTypeGroupExpression"; }
  /// Raises EInvalidArgumentValue for operators other than Equals and
  /// NotEquals.
  bool Evaluate(IMetaDataFormatter& pItem, TStringOperator pOperator) const override;
  const std::shared_ptr<IPattern>& GetPattern() const override { return fGroupPattern; }
  std::shared_ptr<IExpression> Clone() const override;
  bool IsFallbackGroup() const noexcept { return fIsFallbackGroup; }
  std::string ToRemoteQuery() const override;
  std::string ToJSON() const override;

protected:
  void Prepare() override;

private:
  /// The masks the remote forms send: the group's, or the value's own.
  std::vector<std::string> RemoteMasks() const;

  bool fIsFallbackGroup = false;
  std::shared_ptr<IPattern> fGroupPattern;
};

/// A condition on the content of a file: Contains (every word of a
/// "{a;b}" list) and MatchesRegEx, each also negated. A folder never
/// matches. Holds its own cancellation token, which cancelling the tree
/// reaches. Thread-safe to evaluate.
class TFileContentExpression : public TStringExpression, public ICancellationToken {
public:
  TFileContentExpression();
  explicit TFileContentExpression(const TStringExpressionParameters& pParameters);
  ~TFileContentExpression() override;
  std::string_view ClassName() const override { return "TFileContentExpression"; }

  /// Raises ENotImplemented for operators other than Contains and
  /// MatchesRegEx and their negations; EOSError for an item whose source
  /// cannot be read.
  bool Evaluate(IMetaDataFormatter& pItem, TStringOperator pOperator) const override;
  /// 80.
  int32_t GetCost() const override { return 80; }
  std::shared_ptr<IExpression> Clone() const override;
  std::string ToRemoteQuery() const override;

  bool IsCancellationRequested() const override;
  void Cancel() override;

protected:
  void Prepare() override;

private:
  std::vector<std::string> fWords;
  std::shared_ptr<ICancellationToken> fCancellationToken;
  mutable TLazyShared<TContentRegEx> fRegEx;
};

} // namespace norvane
