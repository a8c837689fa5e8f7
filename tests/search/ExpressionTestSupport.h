// Helpers of the expression tests: an item with the columns a test gives it
// (texts, numbers, folder flag, attributes), and a leaf whose answer, cost
// and pruning a test sets, so that tree rules are checked apart from any
// real condition.
#pragma once

#include "foundation/ItemModelTypes.h"
#include "model/HierarchicalInterfaces.h"
#include "search/Expressions.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

namespace norvane::exprtest {

// Gives the maps below their strict order. Format ids are compared as text, and just when they
// differ; within one format id the property id decides, so property 4 comes before 10. Two columns
// are the same key when neither sorts before the other.
struct TColumnLess {
  bool operator()(const TShellColumnId& pA, const TShellColumnId& pB) const {
    if (pA.FormatId != pB.FormatId)
      return pA.FormatId.ToString() < pB.FormatId.ToString();
    return pA.PropertyId < pB.PropertyId;
  }
};

/// An item with set columns. Texts it lends without copying
/// (IMetaDataTextView) unless made with pLendsTexts false.
class TTestItem : public IHierarchicalBase, public IMetaDataTextView {
public:
  explicit TTestItem(bool pLendsTexts = true) : fLendsTexts(pLendsTexts) {}
  // Written out because an atomic member cannot be copied, which would otherwise delete the copy
  // constructor that helpers returning an item by value need. The read count is carried over as a
  // plain number. IMetaDataFormatter is named here because, as a virtual base, it is initialised
  // by the most derived class.
  TTestItem(const TTestItem& pOther)
      : IMetaDataFormatter(), IHierarchicalBase(), IMetaDataTextView(),
        fLendsTexts(pOther.fLendsTexts), fFolder(pOther.fFolder), fTexts(pOther.fTexts),
        fValues(pOther.fValues), fTextReads(pOther.fTextReads.load()) {}

  TTestItem& Text(TViewType pColumn, std::string pText) {
    return Text(MetaDataColumn(pColumn), std::move(pText));
  }
  TTestItem& Text(const TShellColumnId& pColumn, std::string pText) {
    fTexts[pColumn] = std::move(pText);
    return *this;
  }
  // Passing cNoPlainValue is the same as never setting the column: GetPlainValue gives that value
  // in both cases.
  TTestItem& Value(TViewType pColumn, int64_t pValue) {
    fValues[MetaDataColumn(pColumn)] = pValue;
    return *this;
  }
  TTestItem& Value(const TShellColumnId& pColumn, int64_t pValue) {
    fValues[pColumn] = pValue;
    return *this;
  }
  TTestItem& Folder(bool pFolder = true) {
    fFolder = pFolder;
    return *this;
  }
  // The attributes share the value map with the numbers, kept as a signed 32-bit value, so a set
  // bit 31 makes the plain value negative. GetAttributes casts it back.
  TTestItem& Attributes(TAttributes pAttributes) {
    fValues[MetaDataColumn(TViewType::vt_Attributes)] = static_cast<int32_t>(pAttributes);
    return *this;
  }
  /// How often a column text was asked for.
  int TextReads() const { return fTextReads.load(); }

  // IMetaDataFormatter
  std::string GetFormattedString(const TShellColumnId& pViewType) override {
    // Counted before the lookup, so asking for a column without text counts too. The counter is
    // atomic because several threads may read one item at the same time.
    ++fTextReads;
    auto found = fTexts.find(pViewType);
    return found == fTexts.end() ? std::string{} : found->second;
  }
  int64_t GetPlainValue(const TShellColumnId& pViewType) override {
    auto found = fValues.find(pViewType);
    return found == fValues.end() ? cNoPlainValue : found->second;
  }
  // IMetaDataTextView
  std::string_view GetFormattedStringView(const TShellColumnId& pColumn,
                                          std::string& pScratch) override {
    // A lending item returns a view into its own map and leaves pScratch alone; the view holds
    // until that text is set again or the item goes away. The other kind copies into pScratch, and
    // the view lasts as long as the caller leaves that string unchanged. Either path counts one
    // read, as the copying one counts inside GetFormattedString.
    if (!fLendsTexts) {
      pScratch = GetFormattedString(pColumn);
      return pScratch;
    }
    ++fTextReads;
    auto found = fTexts.find(pColumn);
    return found == fTexts.end() ? std::string_view{} : std::string_view(found->second);
  }
  // IHierarchicalBase
  std::string GetObjectName() override {
    return GetFormattedString(MetaDataColumn(TViewType::vt_Name));
  }
  std::string GetFullPath() override {
    return GetFormattedString(MetaDataColumn(TViewType::vt_FullPath));
  }
  TAttributes GetAttributes() override {
    // Missing attributes become 0, so that cNoPlainValue is not taken for a set of bits. GetSize
    // does pass the missing value on.
    const int64_t value = GetPlainValue(MetaDataColumn(TViewType::vt_Attributes));
    return value == cNoPlainValue ? 0 : static_cast<TAttributes>(value);
  }
  TVellFileTime GetLastAccessDate() override { return {}; }
  TVellFileTime GetLastChangeDate() override { return {}; }
  int64_t GetSize() override { return GetPlainValue(MetaDataColumn(TViewType::vt_Size)); }
  int64_t GetAllocated() override { return 0; }
  // The flag is independent of the attribute value. A test that wants an item to be a folder in
  // both respects has to set both.
  bool IsFolder() override { return fFolder; }
  TMetaDataArray GetAdditionalMetaData() override { return {}; }

private:
  bool fLendsTexts;
  bool fFolder = false;
  std::map<TShellColumnId, std::string, TColumnLess> fTexts;
  std::map<TShellColumnId, int64_t, TColumnLess> fValues;
  std::atomic<int> fTextReads{0};
};

/// A leaf with a fixed answer, cost and pruning flag that counts its
/// evaluations.
class TFixedExpression : public TBaseExpression, public IExpressionMetaInformation {
public:
  // fReason is built from fName and not from pName, which has been moved from by then. This relies
  // on fName being declared before fReason, as members are initialised in the order of their
  // declaration.
  explicit TFixedExpression(TMatchResultValue pAnswer = TMatchResultValue::Match,
                            int32_t pCost = 10, bool pCanPrune = false, std::string pName = "fixed")
      : fAnswer(pAnswer), fCost(pCost), fCanPrune(pCanPrune), fName(std::move(pName)),
        fReason(TMatchResult::Create(fName)) {}
  std::string_view ClassName() const override { return "TFixedExpression"; }
  // A match hands out the one reason made in the constructor, so repeated matches share the same
  // object. Each call is counted, whatever the answer, which lets a test see whether a tree
  // evaluated this leaf or left it out.
  std::shared_ptr<IMatchResult> Matches(IMetaDataFormatter&) const override {
    ++fCalls;
    switch (fAnswer) {
    case TMatchResultValue::Match:
      return fReason;
    case TMatchResultValue::NeverMatch:
      return TMatchResult::NeverMatch();
    case TMatchResultValue::NoMatch:
      break;
    }
    return TMatchResult::NoMatch();
  }
  int32_t GetCost() const override { return fCost; }
  // The active flag is no constructor argument and is copied separately. The call count is not
  // copied: a clone starts at 0.
  std::shared_ptr<IExpression> Clone() const override {
    auto copy = std::make_shared<TFixedExpression>(fAnswer, fCost, fCanPrune, fName);
    copy->SetActive(GetActive());
    return copy;
  }
  std::string ToString() const override { return fName; }
  std::string ToInvariantString() const override { return fName; }
  std::string ToRemoteQuery() const override { return fName; }
  std::string ToJSON() const override { return "{\"leaf\":\"" + fName + "\"}"; }
  bool RestrictsToFiles() const override { return false; }
  bool NeedsFolderTotals() const override { return false; }
  bool NeedsLinkAndStreamData() const override { return false; }
  bool CanPruneSubtrees() const override { return fCanPrune; }
  int Calls() const { return fCalls.load(); }

private:
  TMatchResultValue fAnswer;
  int32_t fCost;
  bool fCanPrune;
  std::string fName;
  std::shared_ptr<IMatchResult> fReason;
  // Mutable because Matches is const, and atomic because one leaf may be evaluated from several
  // threads.
  mutable std::atomic<int> fCalls{0};
};

inline std::shared_ptr<TFixedExpression> Fixed(TMatchResultValue pAnswer, int32_t pCost = 10,
                                               bool pCanPrune = false,
                                               std::string pName = "fixed") {
  return std::make_shared<TFixedExpression>(pAnswer, pCost, pCanPrune, std::move(pName));
}

} // namespace norvane::exprtest
