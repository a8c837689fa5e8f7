// The expression tree's core: match results, the node base, AND/OR nodes
// and the operator vocabulary.
#include "search/Expressions.h"

#include "concurrency/GenericsSerializable.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "settings/Rtti.h"
#include "settings/XmlHelpers.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace norvane {

// ---------------------------------------------------------------------------
// Operators

namespace {

// Evaluates a search condition tree against items and turns that tree into text, remote query,
// JSON or stored properties. A leaf or group answers Match, NoMatch or NeverMatch; an AND stops at
// the first part that does not match, an OR at the first that does. Groups keep their full child
// list beside two parallel lists of the active children, and evaluation runs over the active ones,
// so a change to the children has to rebuild those lists and then tell the node through
// ListChanged or SubExpressionAdded. Flatten merges nested groups and can sort them by cost before
// matching starts. Operator enums get their texts and opposites from tables indexed by the enum's
// number.
struct TOperatorRow {
  std::string_view Identifier;
  std::string_view Symbol;
  std::string_view DisplayFormat;
  TOperator Negation;
  std::string_view JsonWord;
};

// Row() indexes this table with the enum's numeric value, so the position of a row is its meaning:
// a new operator needs its row at the matching position. Negation must stay symmetric, as it is
// now: Smaller gives LargerOrEqual, and LargerOrEqual gives Smaller.
constexpr TOperatorRow kOperators[] = {
    {"Smaller", "<", "{0} < {1}", TOperator::LargerOrEqual, "LessThan"},
    {"SmallerOrEqual", "<=", "{0} <= {1}", TOperator::Larger, "LessThanOrEqual"},
    {"Equal", "=", "{0} = {1}", TOperator::NotEqual, "Equal"},
    {"Larger", ">", "{0} > {1}", TOperator::SmallerOrEqual, "GreaterThan"},
    {"LargerOrEqual", ">=", "{0} >= {1}", TOperator::Smaller, "GreaterThanOrEqual"},
    {"NotEqual", "!=", "{0} \u2260 {1}", TOperator::Equal, "NotEqual"},
};

struct TStringOperatorRow {
  std::string_view Identifier;
  std::string_view EnglishText;
  std::string_view JsonWord;
};

// Indexed by the enum's value like kOperators, with one more rule: the six negated forms follow
// the six plain ones in the same order, because NegateStringOperator moves by exactly six.
// JsonWord is not unique (Contains and Matches both write "Like"), so an operator cannot be told
// from that word alone.
constexpr TStringOperatorRow kStringOperators[] = {
    {"Equals", "equals", "Equal"},
    {"StartsWith", "starts with", "StartWith"},
    {"Contains", "contains", "Like"},
    {"EndsWith", "ends with", "EndWith"},
    {"Matches", "matches pattern", "Like"},
    {"MatchesRegEx", "matches Regular Expression", "Match"},
    {"NotEquals", "does not equal", "NotEqual"},
    {"NotStartsWith", "does not start with", "NotStartWith"},
    {"NotContains", "does not contain", "NotLike"},
    {"NotEndsWith", "does not end with", "NotEndWith"},
    {"NotMatches", "does not match pattern", "NotLike"},
    {"NotMatchesRegEx", "does not match Regular Expression", "NotMatch"},
};

// Gives null for a value outside the table, for instance one cast from a stored number. A negative
// value becomes a huge size_t and fails the same single comparison.
const TOperatorRow* Row(TOperator pValue) {
  const auto index = static_cast<size_t>(pValue);
  return index < std::size(kOperators) ? &kOperators[index] : nullptr;
}

const TStringOperatorRow* Row(TStringOperator pValue) {
  const auto index = static_cast<size_t>(pValue);
  return index < std::size(kStringOperators) ? &kStringOperators[index] : nullptr;
}

} // namespace

std::string_view EnumTypeName(TOperator) {
  return "TOperator";
}
std::string_view EnumIdentifier(TOperator pValue) {
  const TOperatorRow* row = Row(pValue);
  return row ? row->Identifier : std::string_view{};
}
std::string_view EnumTypeName(TStringOperator) {
  return "TStringOperator";
}
std::string_view EnumIdentifier(TStringOperator pValue) {
  const TStringOperatorRow* row = Row(pValue);
  return row ? row->Identifier : std::string_view{};
}

// Logical complement, not a mirrored comparison: Smaller becomes LargerOrEqual, so exactly one of
// the two holds for a pair of ordered values. With no row there is no sensible opposite, hence the
// exception.
TOperator NegateOperator(TOperator pValue) {
  const TOperatorRow* row = Row(pValue);
  if (!row)
    throw UnknownEnum(pValue);
  return row->Negation;
}

// Unlike NegateOperator and OperatorDisplayFormat, an unknown value gives an empty text here and
// no exception, so callers have to expect an empty symbol.
std::string_view OperatorSymbol(TOperator pValue) {
  const TOperatorRow* row = Row(pValue);
  return row ? row->Symbol : std::string_view{};
}

// Throws for an unknown value, since the result is meant to be used as a format string with {0}
// for the left and {1} for the right operand, and an empty one would silently drop both.
std::string_view OperatorDisplayFormat(TOperator pValue) {
  const TOperatorRow* row = Row(pValue);
  if (!row)
    throw UnknownEnum(pValue);
  return row->DisplayFormat;
}

std::string_view OperatorJsonWord(TOperator pValue) {
  const TOperatorRow* row = Row(pValue);
  return row ? row->JsonWord : std::string_view{};
}

// Compares the whole text with the symbols, so "<=" cannot be taken for "<" whatever the row
// order. "≠" is not accepted, as it occurs only in the display format. When nothing fits, pValue
// keeps the caller's value.
bool TryParseOperator(std::string_view pText, TOperator& pValue) {
  for (size_t i = 0; i < std::size(kOperators); ++i)
    if (SameText(pText, kOperators[i].Symbol)) {
      pValue = static_cast<TOperator>(i);
      return true;
    }
  return false;
}

// Works on the number alone and relies on the row order of kStringOperators: Contains is 2 and
// becomes 8, NotContains, which goes back to 2. Applying it twice gives the first operator again.
TStringOperator NegateStringOperator(TStringOperator pValue) {
  const auto ordinal = static_cast<uint8_t>(pValue);
  // 11 is the last row, NotMatchesRegEx. The limit and the offset of six below have to change
  // together with the table.
  if (ordinal > 11)
    throw UnknownEnum(pValue);
  return static_cast<TStringOperator>(ordinal < 6 ? ordinal + 6 : ordinal - 6);
}

std::string_view StringOperatorEnglishText(TStringOperator pValue) {
  const TStringOperatorRow* row = Row(pValue);
  return row ? row->EnglishText : std::string_view{};
}

// Translates at each call, so the caption follows the current language, while the table keeps the
// English text as the key for the translation.
std::string StringOperatorCaption(TStringOperator pValue) {
  const TStringOperatorRow* row = Row(pValue);
  return row ? Translate(row->EnglishText) : std::string{};
}

std::string_view StringOperatorJsonWord(TStringOperator pValue) {
  const TStringOperatorRow* row = Row(pValue);
  return row ? row->JsonWord : std::string_view{};
}

// ---------------------------------------------------------------------------
// Match results

TMatchResult::TMatchResult(std::string pMessage)
    : fValue(TMatchResultValue::Match), fMessage(std::move(pMessage)) {}

// Takes the value as given; the constructor with only a message is the short form for a Match.
TMatchResult::TMatchResult(TMatchResultValue pValue, std::string pMessage)
    : fValue(pValue), fMessage(std::move(pMessage)) {}

namespace {

/// The two shared results. They are never destroyed, and the pointers
/// handed out share no control block (the aliasing form over an empty
/// owner), so copying them costs no atomic operation on any thread.
class TSharedResult final : public TMatchResult {
public:
  explicit TSharedResult(TMatchResultValue pValue) : TMatchResult(pValue, {}) {}
  std::string ToString() const override { return Translate("No match"); }
};

// Any value other than NeverMatch gets the NoMatch object, so this must not be asked for a Match.
// It returns a reference to a static pointer, which stays valid for the whole run.
const std::shared_ptr<IMatchResult>& SharedResult(TMatchResultValue pValue) {
  // Function-local statics: made exactly once even when several threads
  // ask first at the same time.
  static TSharedResult* const noMatch = new TSharedResult(TMatchResultValue::NoMatch);
  static TSharedResult* const neverMatch = new TSharedResult(TMatchResultValue::NeverMatch);
  // The empty owner means that use_count() is 0 although the pointer is not null. Code must test
  // the pointer itself and never the count.
  static const std::shared_ptr<IMatchResult> noMatchPtr(std::shared_ptr<void>(),
                                                        static_cast<IMatchResult*>(noMatch));
  static const std::shared_ptr<IMatchResult> neverMatchPtr(std::shared_ptr<void>(),
                                                           static_cast<IMatchResult*>(neverMatch));
  return pValue == TMatchResultValue::NeverMatch ? neverMatchPtr : noMatchPtr;
}

} // namespace

const std::shared_ptr<IMatchResult>& TMatchResult::NoMatch() noexcept {
  return SharedResult(TMatchResultValue::NoMatch);
}

const std::shared_ptr<IMatchResult>& TMatchResult::NeverMatch() noexcept {
  return SharedResult(TMatchResultValue::NeverMatch);
}

// The base gets an empty message, which makes it a Match and tells ToString to build the text from
// the parts.
TAndMatchResult::TAndMatchResult(TMatchResults pSubResults)
    : TMatchResult(std::string{}), fSubMatchResults(std::move(pSubResults)) {}

// The text is built on first request, because most matches are decided without anybody reading the
// reason. One result can be shared by many items and threads, so call_once guards the write to
// fText; later callers read it unchanged, even if the language has changed since.
std::string TAndMatchResult::ToString() const {
  std::call_once(fTextOnce, [this] {
    if (!fMessage.empty()) {
      fText = fMessage;
      return;
    }
    // The translated pattern decides the word and the order of the parts. It is applied from left
    // to right: for a, b and c the text goes from "a" to "a AND b" and then to "a AND b AND c".
    const std::string format = Translate("{0} AND {1}");
    std::string text;
    bool first = true;
    for (const auto& sub : fSubMatchResults) {
      // A null part counts as an empty text. The separate flag is needed because testing text for
      // emptiness would mistake an empty first part for no part at all.
      const std::string subText = sub ? sub->ToString() : std::string{};
      if (first) {
        text = subText;
        first = false;
      } else {
        // The pattern comes from Translate at run time, so fmt cannot check it while compiling;
        // fmt::runtime states that. A translation with a broken placeholder would throw here, and
        // call_once would then try again at the next call.
        text = fmt::format(fmt::runtime(format), text, subText);
      }
    }
    fText = std::move(text);
  });
  return fText;
}

// ---------------------------------------------------------------------------
// TBaseExpression

bool TBaseExpression::HaveSameType(const IExpression* pExpression1,
                                   const IExpression* pExpression2) {
  // Two nulls do not count as the same type. The typeid below compares the dynamic classes
  // exactly, so a derived class differs from its base.
  if (!pExpression1 || !pExpression2)
    return false;
  return typeid(*pExpression1) == typeid(*pExpression2);
}

// Needs a node that is already owned by a shared_ptr: on the stack or inside a constructor
// shared_from_this throws std::bad_weak_ptr. The const is taken off so that const callers can
// still link the node into a tree.
std::shared_ptr<IExpression> TBaseExpression::Self() const {
  return std::const_pointer_cast<TBaseExpression>(shared_from_this());
}

// Leaves this node as it is and puts it with the other one under an AND made by Combine.
// TExpressionAnd overrides this and grows itself instead, so the caller must go on with the
// returned node and not assume a new one.
std::shared_ptr<IMultiExpression>
TBaseExpression::AndWith(const std::shared_ptr<IExpression>& pExpression) {
  return TMultiExpression::Combine<TExpressionAnd>({Self(), pExpression});
}

std::shared_ptr<IMultiExpression>
TBaseExpression::OrWith(const std::shared_ptr<IExpression>& pExpression) {
  return TMultiExpression::Combine<TExpressionOr>({Self(), pExpression});
}

std::string TBaseExpression::ToXMLString() const {
  TObjectRef reference;
  reference.Serializable =
      std::const_pointer_cast<IVELLSerializable>(std::static_pointer_cast<const IVELLSerializable>(
          std::static_pointer_cast<const TBaseExpression>(shared_from_this())));
  return TVELLXMLDomElement::GetXMLStringByObject(reference, "Expression");
}

// Checks only the class and the Active flag. Derived classes call this first and then compare
// their own values, which is why they may cast the other node afterwards.
bool TBaseExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!pExpression)
    return false;
  return HaveSameType(this, pExpression.get()) && GetActive() == pExpression->GetActive();
}

// The section is left again only if it was really entered; otherwise the writer would end one
// level above where the caller had it. With an empty prefix the values go into the current
// section.
void TBaseExpression::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  const bool entered =
      !pPrefix.empty() && pWriter.MoveToChildSection(pPrefix, TCreationOption::coIfNotExists);
  pWriter.WriteObjectType(ClassName());
  // Virtual step: derived classes override WriteValues, call the base version first and need not
  // deal with sections.
  WriteValues(pWriter);
  if (entered)
    pWriter.MoveToParentSection();
}

// The reader opens the section but never creates it, and a missing one gives false without
// touching the node's values. Otherwise the result is true, even when single values were absent.
bool TBaseExpression::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  if (!pPrefix.empty() && !pReader.MoveToChildSection(pPrefix, TCreationOption::coNever))
    return false;
  ReadValues(pReader);
  if (!pPrefix.empty())
    pReader.MoveToParentSection();
  return true;
}

void TBaseExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  pWriter.WriteBool("Active", fActive);
}

// A flag that cannot be read leaves the member as it was, so a missing entry keeps the value the
// node had before.
void TBaseExpression::ReadValues(IOptionsReaderWriter& pReader) {
  bool active = true;
  if (pReader.ReadBool("Active", active))
    fActive = active;
}

// ---------------------------------------------------------------------------
// TNegatableExpression

bool TNegatableExpression::Negate() {
  fNegateCondition = !fNegateCondition;
  return fNegateCondition;
}

// The base check already ensures the same class, so the cast is there to reach the flag; two
// conditions that differ only in negation are not equal.
bool TNegatableExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TBaseExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TNegatableExpression*>(pExpression.get());
  return other && other->fNegateCondition == fNegateCondition;
}

void TNegatableExpression::WriteValues(IOptionsReaderWriter& pWriter) const {
  TBaseExpression::WriteValues(pWriter);
  pWriter.WriteBool("Negated", fNegateCondition);
}

void TNegatableExpression::ReadValues(IOptionsReaderWriter& pReader) {
  TBaseExpression::ReadValues(pReader);
  bool negated = false;
  if (pReader.ReadBool("Negated", negated))
    fNegateCondition = negated;
}

// ---------------------------------------------------------------------------
// TMultiExpression

void TMultiExpression::SetActive(bool pActive) {
  // With the flag unchanged the children are not touched, even where some of them have a different
  // flag of their own.
  if (pActive == fActive)
    return;
  fActive = pActive;
  // The new state overwrites the children's own flags, so switching a group off and on again also
  // turns on a child that had been off before. The active lists are rebuilt afterwards, when the
  // new flags are in place.
  for (const auto& sub : fSubExpressions)
    if (sub)
      sub->SetActive(pActive);
  RebuildActiveList();
}

// Appends without looking for duplicates: the same node added twice is evaluated twice. The active
// lists are extended directly, which spares a rebuild for each step of a long query.
void TMultiExpression::Add(const std::shared_ptr<IExpression>& pExpression) {
  if (!pExpression)
    throw EInvalidArgumentValue("pExpression", "Null",
                                "You cannot add null values as subexpression.");
  fSubExpressions.push_back(pExpression);
  if (pExpression->GetActive()) {
    fActiveSubExpressions.push_back(pExpression);
    // Null when the child does not derive from TBaseExpression. The null is stored all the same,
    // because fActiveBases[i] and fActiveSubExpressions[i] must stay the same child; the matching
    // loops then fall back to Matches().
    fActiveBases.push_back(dynamic_cast<const TBaseExpression*>(pExpression.get()));
  }
  // Called last, so the override sees the lists with the new child already in them.
  SubExpressionAdded(pExpression);
}

// Removes by identity, not by IsEqualTo: an equal but separate node stays, while a node that was
// added twice goes in both places.
void TMultiExpression::Remove(const std::shared_ptr<IExpression>& pExpression) {
  std::erase_if(fSubExpressions, [&](const auto& pSub) { return pSub.get() == pExpression.get(); });
  RebuildActiveList();
  ListChanged();
}

void TMultiExpression::Clear() {
  fSubExpressions.clear();
  RebuildActiveList();
  ListChanged();
}

// Takes the children's flags as they are at this moment. Both lists are filled in one pass to keep
// their indexes in step.
void TMultiExpression::RebuildActiveList() {
  fActiveSubExpressions.clear();
  fActiveBases.clear();
  for (const auto& sub : fSubExpressions)
    if (sub && sub->GetActive()) {
      fActiveSubExpressions.push_back(sub);
      fActiveBases.push_back(dynamic_cast<const TBaseExpression*>(sub.get()));
    }
}

// Turns nested groups of the same class into one list: AND(a, AND(b, AND(c, d))) becomes AND(a, b,
// c, d). Groups of another class stay as children but are flattened inside. The nested nodes are
// changed too, so anyone else holding one sees its new list.
void TMultiExpression::Flatten(bool pSort) {
  TExpressions flat;
  flat.reserve(fSubExpressions.size());
  for (const auto& sub : fSubExpressions) {
    auto multi = std::dynamic_pointer_cast<TMultiExpression>(sub);
    if (!multi) {
      flat.push_back(sub);
      continue;
    }
    // An empty group is dropped and not kept as a child: left in an AND it would never match and
    // so would block the whole condition.
    if (multi->GetSubExpressionCount() == 0)
      continue;
    // The inner group goes first. Its list is then already flat, and copying one level of its
    // children is enough however deep the nesting was.
    multi->Flatten(pSort);
    if (HaveSameType(this, multi.get())) {
      for (const auto& inner : multi->fSubExpressions)
        flat.push_back(inner);
    } else {
      flat.push_back(sub);
    }
  }
  // Stable, so that equal costs keep the order the user wrote them in and
  // every run evaluates the same way.
  if (pSort)
    std::stable_sort(flat.begin(), flat.end(), TExpressionComparer{});
  // The new list replaces the old one only after the loop, because the loop still reads
  // fSubExpressions. The active lists follow, as they must have the new order as well.
  fSubExpressions = std::move(flat);
  RebuildActiveList();
}

// Compares child by child in order, so AND(a, b) and AND(b, a) are not equal here although their
// invariant texts are the same. A null child on the left makes the groups unequal.
bool TMultiExpression::IsEqualTo(const std::shared_ptr<IExpression>& pExpression) const {
  if (!TBaseExpression::IsEqualTo(pExpression))
    return false;
  const auto* other = dynamic_cast<const TMultiExpression*>(pExpression.get());
  if (!other || other->fSubExpressions.size() != fSubExpressions.size())
    return false;
  for (size_t i = 0; i < fSubExpressions.size(); ++i) {
    const auto& left = fSubExpressions[i];
    const auto& right = other->fSubExpressions[i];
    if (!left || !left->IsEqualTo(right))
      return false;
  }
  return true;
}

// One cancelled child is enough. Inactive children are asked as well, and those without the
// cancellation interface are passed over.
bool TMultiExpression::IsCancellationRequested() const {
  for (const auto& sub : fSubExpressions)
    if (auto token = std::dynamic_pointer_cast<ICancellationIndicator>(sub))
      if (token->IsCancellationRequested())
        return true;
  return false;
}

void TMultiExpression::Cancel() {
  for (const auto& sub : fSubExpressions)
    if (auto token = std::dynamic_pointer_cast<ICancellationToken>(sub))
      token->Cancel();
}

// Deep copy: each child is cloned, so the copy can be changed or flattened without effect on this
// tree. CreateEmpty supplies a node of the right class.
std::shared_ptr<IExpression> TMultiExpression::CloneMulti() const {
  std::shared_ptr<TMultiExpression> copy = CreateEmpty();
  // Has to happen while the copy is still empty. SetActive passes the flag down, and after the
  // loop it would overwrite the flags that the cloned children brought with them.
  copy->SetActive(fActive);
  for (const auto& sub : fSubExpressions)
    copy->Add(sub->Clone());
  return copy;
}

void TMultiExpression::WriteProperties(IOptionsReaderWriter& pWriter, std::string_view pPrefix) {
  const bool entered =
      !pPrefix.empty() && pWriter.MoveToChildSection(pPrefix, TCreationOption::coIfNotExists);
  // Clears what an earlier save left behind; without it, saving two children over five could leave
  // old items to be read back. It must come before the type and the flag, which would otherwise be
  // erased again.
  pWriter.EraseCurrentSection();
  pWriter.WriteObjectType(ClassName());
  pWriter.WriteBool("Active", fActive);
  for (const auto& sub : fSubExpressions) {
    auto serializable = std::dynamic_pointer_cast<IVELLSerializable>(sub);
    if (!serializable)
      continue;
    pWriter.MoveToChildSection("Item", TCreationOption::coAlways);
    // The item's section is already open, so the empty prefix makes the child write straight into
    // it.
    serializable->WriteProperties(pWriter, {});
    pWriter.MoveToParentSection();
  }
  if (entered)
    pWriter.MoveToParentSection();
}

// Replaces the current children with the stored ones. The result says whether at least one child
// was read, so a stored group without a usable child gives false and is left out by the group
// above it.
bool TMultiExpression::ReadProperties(IOptionsReaderWriter& pReader, std::string_view pPrefix) {
  if (!pPrefix.empty() && !pReader.MoveToChildSection(pPrefix, TCreationOption::coNever))
    return false;
  bool active = true;
  // Read before the move to the children, while the reader still stands in the node's own section,
  // and applied only at the end.
  const bool readActive = pReader.ReadBool("Active", active);
  fSubExpressions.clear();
  RebuildActiveList();
  bool any = false;
  if (pReader.MoveToFirstChild()) {
    do {
      if (!pReader.ReadCurrentName().starts_with("Item"))
        continue;
      // An entry whose object cannot be used as an expression is skipped. In this do-while,
      // continue jumps to the condition and therefore still moves on to the next sibling.
      std::shared_ptr<IVELLSerializable> object =
          TSerializableClassRegistry::Create(pReader.ReadObjectType());
      auto expression = std::dynamic_pointer_cast<IExpression>(object);
      if (!expression)
        continue;
      // A stored condition that does not read (a value out of range) is
      // reported and left out; the others are read.
      bool read = false;
      try {
        read = object->ReadProperties(pReader, {});
      } catch (const Exception& error) {
        ReportConvertError(pReader, pReader.ReadCurrentName(), error.what());
      }
      if (read) {
        // Pushed directly and not through Add, so the active lists and the node's caches are
        // brought up to date once, after the loop.
        fSubExpressions.push_back(expression);
        any = true;
      }
    } while (pReader.MoveToNextSibling());
    pReader.MoveToParentSection();
  }
  // The sub-expressions carry their own Active flags; the node's own flag
  // is set without passing it down.
  if (readActive)
    fActive = active;
  RebuildActiveList();
  ListChanged();
  if (!pPrefix.empty())
    pReader.MoveToParentSection();
  return any;
}

// Text for display: only active children appear, in list order and without brackets around nested
// groups.
std::string TMultiExpression::JoinedText(std::string_view pLocalizedWord) const {
  std::string text;
  const std::string word = UpperCase(pLocalizedWord);
  for (const auto& sub : fActiveSubExpressions) {
    if (!text.empty())
      text += ' ' + word + ' ';
    text += sub->ToString();
  }
  return text;
}

// Gives equal conditions the same text whatever their order: children "b" and "a" under AND become
// "a AND b". Nested groups that have children are bracketed, so that mixed AND and OR stay
// unambiguous.
std::string TMultiExpression::JoinedInvariantText(std::string_view pWord) const {
  std::vector<std::string> texts;
  texts.reserve(fActiveSubExpressions.size());
  for (const auto& sub : fActiveSubExpressions) {
    std::string text = sub->ToInvariantString();
    auto multi = std::dynamic_pointer_cast<IMultiExpression>(sub);
    if (multi && multi->GetSubExpressionCount() > 0)
      text = "(" + text + ")";
    texts.push_back(std::move(text));
  }
  // Sorted, so that the text does not depend on the order of the parts.
  std::stable_sort(texts.begin(), texts.end(), [](const std::string& pA, const std::string& pB) {
    return CompareText(pA, pB) < 0;
  });
  std::string joined;
  for (const auto& text : texts) {
    if (!joined.empty())
      joined += fmt::format(" {} ", pWord);
    joined += text;
  }
  return joined;
}

// Parts with an empty query are left out together with their joining word, so no operator is left
// dangling. The result is bracketed even with one part, as in "(a)", and can be placed inside
// another query as it is; with no part it is empty.
std::string TMultiExpression::JoinedRemoteQuery(std::string_view pWord) const {
  std::string text;
  for (const auto& sub : fActiveSubExpressions) {
    std::string query = sub->ToRemoteQuery();
    if (query.empty())
      continue;
    if (!text.empty())
      text += fmt::format(" {} ", pWord);
    text += query;
  }
  return text.empty() ? text : "(" + text + ")";
}

// A single active child stands for itself without a wrapper. Two children x and y give
// {"and":[x,y]} for the member "and", and no usable child gives an empty text.
std::string TMultiExpression::JoinedJSON(std::string_view pMember) const {
  if (fActiveSubExpressions.empty())
    return {};
  if (fActiveSubExpressions.size() == 1)
    return fActiveSubExpressions.front()->ToJSON();
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const auto& sub : fActiveSubExpressions) {
    const std::string json = sub->ToJSON();
    // The child's text is parsed back into a value, because adding it as a string would embed it
    // quoted and escaped. Text that is not valid JSON throws here.
    if (!json.empty())
      parts.push_back(nlohmann::ordered_json::parse(json));
  }
  if (parts.empty())
    return {};
  nlohmann::ordered_json node = nlohmann::ordered_json::object();
  node[std::string(pMember)] = std::move(parts);
  return node.dump();
}

// ---------------------------------------------------------------------------
// Meta-information of any node

namespace {
// Null for a node without meta-information; the four functions below then answer false, so an
// unknown kind of node makes no claim and asks for no extra data.
const IExpressionMetaInformation* MetaOf(const IExpression& pExpression) {
  return dynamic_cast<const IExpressionMetaInformation*>(&pExpression);
}
} // namespace

bool ExpressionRestrictsToFiles(const IExpression& pExpression) {
  const auto* meta = MetaOf(pExpression);
  return meta && meta->RestrictsToFiles();
}
bool ExpressionNeedsFolderTotals(const IExpression& pExpression) {
  const auto* meta = MetaOf(pExpression);
  return meta && meta->NeedsFolderTotals();
}
bool ExpressionNeedsLinkAndStreamData(const IExpression& pExpression) {
  const auto* meta = MetaOf(pExpression);
  return meta && meta->NeedsLinkAndStreamData();
}
bool ExpressionCanPruneSubtrees(const IExpression& pExpression) {
  const auto* meta = MetaOf(pExpression);
  return meta && meta->CanPruneSubtrees();
}

// ---------------------------------------------------------------------------
// TExpressionAnd

std::shared_ptr<IMultiExpression>
TExpressionAnd::AndWith(const std::shared_ptr<IExpression>& pExpression) {
  Add(pExpression);
  return std::dynamic_pointer_cast<IMultiExpression>(Self());
}

// An AND without active children matches nothing. With caching allowed, the item is first decided
// by MatchValue without building any result objects; otherwise each match gets its own list of
// reasons.
std::shared_ptr<IMatchResult> TExpressionAnd::Matches(IMetaDataFormatter& pItem) const {
  if (fActiveSubExpressions.empty())
    return TMatchResult::NoMatch();
  // The cached result needs no list of the sub-results: collect only when a
  // new result is made for each match.
  if (fAllowCache) {
    const TMatchResultValue value = MatchValue(pItem);
    if (value != TMatchResultValue::Match)
      return value == TMatchResultValue::NeverMatch ? TMatchResult::NeverMatch()
                                                    : TMatchResult::NoMatch();
    // Every match goes through the same leaves, whose reasons are their own
    // shared ones: the first full match builds the result for all.
    return fCachedMatchResult.Get([&] {
      TMatchResults collected;
      collected.reserve(fActiveSubExpressions.size());
      for (const auto& sub : fActiveSubExpressions)
        collected.push_back(sub->Matches(pItem));
      return CreateAndMatchResult(std::move(collected));
    });
  }
  // Reached when an OR lies somewhere below: it can match through a different branch for each
  // item, so the reasons differ and the result cannot be shared.
  TMatchResults collected;
  collected.reserve(fActiveSubExpressions.size());
  for (const auto& sub : fActiveSubExpressions) {
    std::shared_ptr<IMatchResult> result = sub->Matches(pItem);
    const TMatchResultValue value = result->Value();
    // The first failing child ends the evaluation. Its own result is passed on for NeverMatch,
    // while a plain failure uses the shared object.
    if (value != TMatchResultValue::Match)
      return value == TMatchResultValue::NeverMatch ? result : TMatchResult::NoMatch();
    collected.push_back(std::move(result));
  }
  return CreateAndMatchResult(std::move(collected));
}

// Must decide exactly as Matches does, since the cached path relies on it alone. The first child
// that fails sets the answer: NoMatch followed by NeverMatch gives NoMatch, because the second is
// not evaluated.
TMatchResultValue TExpressionAnd::MatchValue(IMetaDataFormatter& pItem) const {
  if (fActiveSubExpressions.empty())
    return TMatchResultValue::NoMatch;
  for (size_t i = 0; i < fActiveSubExpressions.size(); ++i) {
    const TBaseExpression* base = fActiveBases[i];
    const TMatchResultValue value =
        base ? base->MatchValue(pItem) : fActiveSubExpressions[i]->Matches(pItem)->Value();
    if (value != TMatchResultValue::Match)
      return value;
  }
  return TMatchResultValue::Match;
}

bool TExpressionAnd::GetNameTest(TNameTest& pTest) const {
  // Only the first: a later one is evaluated only where the earlier pass,
  // so testing it first could skip an earlier one's evaluation error.
  if (fActiveBases.empty() || !fActiveBases.front() || !fActiveBases.front()->GetNameTest(pTest))
    return false;
  // A name test can settle the whole AND only when there is no other active child. With two,
  // passing the name still leaves the second to be checked, so Decides becomes false and the test
  // can only rule items out.
  pTest.Decides = pTest.Decides && fActiveBases.size() == 1;
  return true;
}

std::shared_ptr<IMatchResult>
TExpressionAnd::CreateAndMatchResult(TMatchResults pSubResults) const {
  return std::make_shared<TAndMatchResult>(std::move(pSubResults));
}

// Estimates the cost with falling weights, since later children run only if the earlier ones
// match. Two children of cost 10 give 10 + 10 * 0.515, rounded to 15.
int32_t TExpressionAnd::GetCost() const {
  const bool prune = CanPruneSubtrees();
  double sum = 0;
  int position = 0;
  for (const auto& sub : fSubExpressions) {
    // Counted before the check for inactive children, so an inactive one still lowers the weight
    // of those after it.
    ++position;
    if (!sub || !sub->GetActive())
      continue;
    // The weights are 1, about 0.51, 0.23 and 0.03 for the first four positions. From the fifth on
    // the formula is negative, and max keeps such children from lowering the sum.
    const double weight = std::max(0.0, 1.0 - 0.7 * std::log(static_cast<double>(position)));
    sum += sub->GetCost() * weight;
    // Applied after each active child, so the discount compounds: two children of cost 10 go from
    // 8 to (8 + 5.15) * 0.8, which is rounded to 11.
    if (prune)
      sum *= 0.8;
  }
  return static_cast<int32_t>(std::nearbyint(sum));
}

// Dropping empty groups can remove the last OR below this node, so after sorting the permission to
// cache is worked out anew. The cached result is discarded in both cases, as its reasons follow
// the old list.
void TExpressionAnd::Flatten(bool pSort) {
  TMultiExpression::Flatten(pSort);
  if (pSort)
    fAllowCache = CheckIfCacheAllowed();
  fCachedMatchResult.Reset();
}

// After a removal or a reload the last OR may be gone, so the flag can change in either direction
// and all children have to be checked.
void TExpressionAnd::ListChanged() {
  fCachedMatchResult.Reset();
  fAllowCache = CheckIfCacheAllowed();
}

// Adding a child can only take the permission away, never give it back. So only the new child is
// examined, and nothing at all once the flag is false.
void TExpressionAnd::SubExpressionAdded(const std::shared_ptr<IExpression>& pExpression) {
  fCachedMatchResult.Reset();
  if (fAllowCache)
    fAllowCache = !ContainsOr(pExpression);
}

// Tells whether an OR lies in this subtree, active or not. An AND answers from its fAllowCache
// flag, which therefore has to be kept current by the methods that change its list.
bool TExpressionAnd::ContainsOr(const std::shared_ptr<IExpression>& pExpression) {
  // An OR answers at once and an AND knows its own answer, so a query joined
  // left to right (each step an AND over the tree so far) is never walked.
  const IExpression* node = pExpression.get();
  if (!node)
    return false;
  if (dynamic_cast<const TExpressionOr*>(node))
    return true;
  if (const auto* conjunction = dynamic_cast<const TExpressionAnd*>(node))
    return !conjunction->fAllowCache;
  if (const auto* multi = dynamic_cast<const TMultiExpression*>(node)) {
    // Groups that are neither AND nor OR keep no such flag and are searched child by child.
    const TExpressions subs = multi->GetSubExpressions();
    return std::any_of(subs.begin(), subs.end(), [](const auto& pSub) { return ContainsOr(pSub); });
  }
  return false;
}

bool TExpressionAnd::CheckIfCacheAllowed() const {
  // The node itself is an AND: only its sub-trees can hold an OR.
  return std::none_of(fSubExpressions.begin(), fSubExpressions.end(),
                      [](const auto& pSub) { return ContainsOr(pSub); });
}

std::string TExpressionAnd::ToString() const {
  return JoinedText(Translate("And"));
}
std::string TExpressionAnd::ToInvariantString() const {
  return JoinedInvariantText("AND");
}
std::string TExpressionAnd::ToRemoteQuery() const {
  return JoinedRemoteQuery("AND");
}
std::string TExpressionAnd::ToJSON() const {
  return JoinedJSON("and");
}

bool TExpressionAnd::RestrictsToFiles() const {
  return std::any_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionRestrictsToFiles(*pSub); });
}
// If one part of the AND accepts only files, no folder can match the whole, so folder totals are
// not needed even when another part would use them.
bool TExpressionAnd::NeedsFolderTotals() const {
  if (RestrictsToFiles())
    return false;
  return std::any_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionNeedsFolderTotals(*pSub); });
}
bool TExpressionAnd::NeedsLinkAndStreamData() const {
  return std::any_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionNeedsLinkAndStreamData(*pSub); });
}
bool TExpressionAnd::CanPruneSubtrees() const {
  return std::any_of(fSubExpressions.begin(), fSubExpressions.end(),
                     [](const auto& pSub) { return pSub && ExpressionCanPruneSubtrees(*pSub); });
}

// ---------------------------------------------------------------------------
// TExpressionOr

std::shared_ptr<IMultiExpression>
TExpressionOr::OrWith(const std::shared_ptr<IExpression>& pExpression) {
  Add(pExpression);
  return std::dynamic_pointer_cast<IMultiExpression>(Self());
}

// Returns the result of the first matching child itself, so its reason is the one shown and later
// children are not evaluated.
std::shared_ptr<IMatchResult> TExpressionOr::Matches(IMetaDataFormatter& pItem) const {
  size_t neverCount = 0;
  for (const auto& sub : fActiveSubExpressions) {
    std::shared_ptr<IMatchResult> result = sub->Matches(pItem);
    const TMatchResultValue value = result->Value();
    if (value == TMatchResultValue::Match)
      return result;
    if (value == TMatchResultValue::NeverMatch)
      ++neverCount;
  }
  // NeverMatch needs that answer from the entire child list, inactive children included. With two
  // active children answering NeverMatch and a third inactive, 2 is not 3 and the result is
  // NoMatch.
  return neverCount == fSubExpressions.size() ? TMatchResult::NeverMatch()
                                              : TMatchResult::NoMatch();
}

// Same decision as Matches without result objects. The two must be changed together, because a
// parent may call either one.
TMatchResultValue TExpressionOr::MatchValue(IMetaDataFormatter& pItem) const {
  size_t neverCount = 0;
  for (size_t i = 0; i < fActiveSubExpressions.size(); ++i) {
    const TBaseExpression* base = fActiveBases[i];
    const TMatchResultValue value =
        base ? base->MatchValue(pItem) : fActiveSubExpressions[i]->Matches(pItem)->Value();
    if (value == TMatchResultValue::Match)
      return value;
    if (value == TMatchResultValue::NeverMatch)
      ++neverCount;
  }
  return neverCount == fSubExpressions.size() ? TMatchResultValue::NeverMatch
                                              : TMatchResultValue::NoMatch;
}

bool TExpressionOr::GetNameTest(TNameTest& pTest) const {
  // One active sub-expression: the node matches exactly where it does.
  if (fActiveBases.size() == 1)
    return fActiveBases.front() && fActiveBases.front()->GetNameTest(pTest);
  // Several: the node matches only where one of them does, so a name that
  // passes none of their tests never matches (a branch whose name test
  // fails evaluates nothing else). Every branch needs a test.
  if (fActiveBases.empty())
    return false;
  // Collected in a local object, so the caller's pTest is not half filled when a later branch
  // turns out to have no test.
  TNameTest any;
  any.Decides = true;
  for (const TBaseExpression* base : fActiveBases) {
    TNameTest branch;
    if (!base || !base->GetNameTest(branch))
      return false;
    // The combined test settles the match only if it does so for each branch; one branch that
    // needs more than the name makes the whole a mere filter.
    any.Decides = any.Decides && branch.Decides;
    any.AnyOf.push_back(std::move(branch));
  }
  pTest = std::move(any);
  return true;
}

// The weights fall more slowly than in an AND, because an OR goes on as long as nothing matches.
// Two children of cost 10 give 10 + 10 * 0.861, rounded to 19. Here position counts only active
// children.
int32_t TExpressionOr::GetCost() const {
  double sum = 0;
  int position = 0;
  for (const auto& sub : fActiveSubExpressions) {
    ++position;
    sum += sub->GetCost() * (1.0 - 0.2 * std::log(static_cast<double>(position)));
  }
  return static_cast<int32_t>(std::nearbyint(sum));
}

std::string TExpressionOr::ToString() const {
  return JoinedText(Translate("Or"));
}
std::string TExpressionOr::ToInvariantString() const {
  return JoinedInvariantText("OR");
}
std::string TExpressionOr::ToRemoteQuery() const {
  return JoinedRemoteQuery("OR");
}
std::string TExpressionOr::ToJSON() const {
  return JoinedJSON("or");
}

// Each active branch has to be limited to files, since a single branch that accepts folders lets
// them through. Without an active child all_of gives true.
bool TExpressionOr::RestrictsToFiles() const {
  return std::all_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionRestrictsToFiles(*pSub); });
}
bool TExpressionOr::NeedsFolderTotals() const {
  return std::any_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionNeedsFolderTotals(*pSub); });
}
bool TExpressionOr::NeedsLinkAndStreamData() const {
  return std::any_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionNeedsLinkAndStreamData(*pSub); });
}
// A subtree can be skipped only if no branch could match inside it, so all active branches have to
// allow it.
bool TExpressionOr::CanPruneSubtrees() const {
  return std::all_of(fActiveSubExpressions.begin(), fActiveSubExpressions.end(),
                     [](const auto& pSub) { return ExpressionCanPruneSubtrees(*pSub); });
}

// ---------------------------------------------------------------------------
// Comparer and helper

int TExpressionComparer::Compare(const IExpression& pLeft, const IExpression& pRight) {
  const int32_t left = pLeft.GetCost();
  const int32_t right = pRight.GetCost();
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Visits a node before its children and goes down into inactive groups too, so a visitor that
// cares about the flag has to check it itself. Null nodes are skipped.
void TExpressionHelper::ForEachExpression(const std::shared_ptr<IExpression>& pExpression,
                                          const TVisitor& pVisitor) {
  if (!pExpression)
    return;
  pVisitor(pExpression);
  if (auto multi = std::dynamic_pointer_cast<IMultiExpression>(pExpression)) {
    // A copy taken after the visitor has run: changes the visitor makes to this node's children
    // are followed, while later changes to the list cannot disturb the loop.
    const TExpressions snapshot = multi->GetSubExpressions();
    for (const auto& sub : snapshot)
      ForEachExpression(sub, pVisitor);
  }
}

bool TExpressionHelper::IsFileContentSearchActive(const std::shared_ptr<IExpression>& pExpression) {
  // The two file-content columns of the search-column family.
  static const TShellColumnId kContent{TGuid("{B0461F53-EAF6-4DA1-B879-BEA641BF670E}"), 59};
  static const TShellColumnId kContentNoCase{TGuid("{B0461F53-EAF6-4DA1-B879-BEA641BF670E}"), 60};
  bool active = false;
  ForEachExpression(pExpression, [&](const std::shared_ptr<IExpression>& pNode) {
    // The walk has no way to stop early, so once a hit is found the remaining calls return at
    // once. This also keeps the assignment below from setting a found true back to false.
    if (active || !pNode->GetActive())
      return;
    if (auto meta = std::dynamic_pointer_cast<IMetaDataExpression>(pNode)) {
      const TShellColumnId column = meta->GetMetaData();
      active = column == kContent || column == kContentNoCase;
    }
  });
  return active;
}

} // namespace norvane
