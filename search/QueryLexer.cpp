// Keyword tables, grammars and the lexer of the query language.
#include "search/QueryLexer.h"

#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "search/QuerySyntax.h"

#include <algorithm>
#include <mutex>

namespace norvane {

std::string_view EnumTypeName(TTokenType) {
  return "TTokenType";
}

std::string_view EnumIdentifier(TTokenType pValue) {
  switch (pValue) {
  case TTokenType::PropertyToken:
    return "PropertyToken";
  case TTokenType::OperatorToken:
    return "OperatorToken";
  case TTokenType::ConjunctionToken:
    return "ConjunctionToken";
  case TTokenType::ValueToken:
    return "ValueToken";
  case TTokenType::StartMarkerToken:
    return "StartMarkerToken";
  case TTokenType::EndMarkerToken:
    return "EndMarkerToken";
  case TTokenType::InvalidToken:
    return "InvalidToken";
  case TTokenType::EndOfFileToken:
    return "EndOfFileToken";
  }
  return {};
}

int32_t CharacterPosition(std::string_view pText, size_t pOffset) noexcept {
  pOffset = std::min(pOffset, pText.size());
  int32_t count = 0;
  for (size_t i = 0; i < pOffset; ++i)
    if ((static_cast<unsigned char>(pText[i]) & 0xC0) != 0x80)
      ++count;
  return count + 1;
}

// ---------------------------------------------------------------------------
// TProperties

std::string TProperties::Key(std::string_view pIdentifier) {
  return LowerCase(Trim(pIdentifier));
}

void TProperties::AddProperty(std::string_view pIdentifier, TPropertyFunction pPropertyFunction,
                              std::string_view pIgnoreChars, bool pMakeDefault) {
  std::string key = Key(pIdentifier);
  TPropertySettings settings{std::move(pPropertyFunction), std::string(pIgnoreChars)};
  TWriteLock lock(fLock);
  if (pMakeDefault)
    fDefaultProperty = TProperty{key, settings};
  fMaxKeyLength = std::max(fMaxKeyLength, key.size());
  fProperties[key] = std::move(settings);
}

void TProperties::RemoveProperty(std::string_view pIdentifier) {
  std::string key = Key(pIdentifier);
  TWriteLock lock(fLock);
  if (fDefaultProperty.Identifier == pIdentifier)
    fDefaultProperty = TProperty{};
  fProperties.erase(key);
}

TProperty TProperties::GetDefaultProperty() const {
  TReadLock lock(fLock);
  return fDefaultProperty;
}

TPropertySettings TProperties::GetPropertySettings(std::string_view pIdentifier) const {
  std::string key = Key(pIdentifier);
  bool metaData;
  {
    TReadLock lock(fLock);
    if (auto it = fProperties.find(key); it != fProperties.end())
      return it->second;
    metaData = fSupportMetaData;
  }
  if (metaData && IsMetaDataProperty(pIdentifier)) {
    TReadLock lock(fLock);
    if (auto it = fProperties.find("mdata:"); it != fProperties.end())
      return it->second;
  }
  return {};
}

std::string TProperties::GetIgnoreChars(std::string_view pIdentifier) const {
  return GetPropertySettings(pIdentifier).IgnoreChars;
}

bool TProperties::IsProperty(std::string_view pIdentifier) const {
  std::string key = Key(pIdentifier);
  bool metaData;
  {
    TReadLock lock(fLock);
    if (fProperties.contains(key))
      return true;
    metaData = fSupportMetaData;
  }
  return metaData && IsMetaDataProperty(pIdentifier);
}

bool TProperties::IsMetaDataProperty(std::string_view pIdentifier) const {
  return TMetaDataColumnHelper::FromCanonicalName(pIdentifier).has_value();
}

void TProperties::SetSupportMetaData(bool pValue) {
  TWriteLock lock(fLock);
  fSupportMetaData = pValue;
}

bool TProperties::GetSupportMetaData() const {
  TReadLock lock(fLock);
  return fSupportMetaData;
}

size_t TProperties::GetMaxKeyLength() const {
  TReadLock lock(fLock);
  // Canonical column names can be long; they are bounded by the text anyway.
  return fSupportMetaData ? SIZE_MAX : fMaxKeyLength;
}

// ---------------------------------------------------------------------------
// TOperators

void TOperators::AddOperator(std::string_view pIdentifier, std::string_view pIgnoreChars,
                             bool pMakeDefault) {
  std::string key(Trim(pIdentifier));
  TOperatorSettings settings{std::string(pIgnoreChars)};
  TWriteLock lock(fLock);
  if (pMakeDefault)
    fDefaultOperator = TLexerOperator{key, settings};
  fMaxKeyLength = std::max(fMaxKeyLength, key.size());
  fOperators[key] = std::move(settings);
}

TLexerOperator TOperators::GetDefaultOperator() const {
  TReadLock lock(fLock);
  return fDefaultOperator;
}

std::string TOperators::GetIgnoreChars(std::string_view pIdentifier) const {
  TReadLock lock(fLock);
  auto it = fOperators.find(std::string(pIdentifier));
  return it == fOperators.end() ? std::string() : it->second.IgnoreChars;
}

bool TOperators::IsOperator(std::string_view pIdentifier) const {
  TReadLock lock(fLock);
  return fOperators.contains(std::string(pIdentifier));
}

size_t TOperators::GetMaxKeyLength() const {
  TReadLock lock(fLock);
  return fMaxKeyLength;
}

// ---------------------------------------------------------------------------
// TConjunctions

void TConjunctions::AddConjunction(std::string_view pIdentifier, TConjunctionFunction pFunction,
                                   bool pMakeDefault) {
  TWriteLock lock(fLock);
  if (pMakeDefault) {
    fDefaultConjunction.ConjunctionFunction = pFunction;
    fDefaultConjunction.Identifiers.emplace_back(pIdentifier);
  }
  fMaxKeyLength = std::max(fMaxKeyLength, pIdentifier.size());
  fConjunctions[std::string(pIdentifier)] = std::move(pFunction);
}

TConjunction TConjunctions::GetDefaultConjunction() const {
  TReadLock lock(fLock);
  return fDefaultConjunction;
}

TConjunctionFunction TConjunctions::GetConjunctionFunction(std::string_view pIdentifier) const {
  TReadLock lock(fLock);
  auto it = fConjunctions.find(std::string(pIdentifier));
  return it == fConjunctions.end() ? fDefaultConjunction.ConjunctionFunction : it->second;
}

bool TConjunctions::IsConjunction(std::string_view pIdentifier) const {
  TReadLock lock(fLock);
  return fConjunctions.contains(std::string(pIdentifier));
}

bool TConjunctions::IsDefaultConjunction(std::string_view pIdentifier) const {
  TReadLock lock(fLock);
  const auto& ids = fDefaultConjunction.Identifiers;
  return std::find(ids.begin(), ids.end(), pIdentifier) != ids.end();
}

size_t TConjunctions::GetMaxKeyLength() const {
  TReadLock lock(fLock);
  return fMaxKeyLength;
}

// ---------------------------------------------------------------------------
// Grammars

TLexerGrammar::TLexerGrammar(TGrammarSettings pSettings)
    : fProperties(std::make_shared<TProperties>()), fOperators(std::make_shared<TOperators>()),
      fConjunctions(std::make_shared<TConjunctions>()), fSettings(std::move(pSettings)) {}

TTokenType TLexerGrammar::GetTokenType(std::string_view pText) const {
  if (fProperties->IsProperty(pText))
    return TTokenType::PropertyToken;
  if (fOperators->IsOperator(pText))
    return TTokenType::OperatorToken;
  if (fConjunctions->IsConjunction(pText))
    return TTokenType::ConjunctionToken;
  if (fSettings.SupportBrackets) {
    if (pText == "(")
      return TTokenType::StartMarkerToken;
    if (pText == ")")
      return TTokenType::EndMarkerToken;
  }
  if (pText.empty())
    return TTokenType::EndOfFileToken;
  return TTokenType::ValueToken;
}

TDSMLexerGrammar::TDSMLexerGrammar(TGrammarSettings pSettings)
    : TLexerGrammar(std::move(pSettings)) {
  using S = TDSMParserSyntax;
  S::RegisterNameProperty(*this, "name:", true);
  S::RegisterPathProperty(*this, "path:", false);
  S::RegisterExtensionProperty(*this, "extension:", false);
  S::RegisterExtensionProperty(*this, "ext:", false);
  S::RegisterGroupProperty(*this, "group:", false);
  S::RegisterContentProperty(*this, "content:", false);
  S::RegisterContentProperty(*this, "cont:", false);
  S::RegisterAttributesProperty(*this, "attribute:", false);
  if (fSettings.UseAdditionalSyntax) {
    S::RegisterSizeProperty(*this, "size:", false);
    S::RegisterAllocatedProperty(*this, "allocated:", false);
    S::RegisterAccessedProperty(*this, "accessed:", false);
    S::RegisterCreatedProperty(*this, "created:", false);
    S::RegisterModifiedProperty(*this, "modified:", false);
    S::RegisterDateTakenProperty(*this, "datetaken:", false);
    S::RegisterOwnerProperty(*this, "owner:", false);
    S::RegisterKeyWordsProperty(*this, "keyword:", false);
  }
  S::RegisterANDConjunction(*this, "AND");
  S::RegisterANDConjunction(*this, " ");
  S::RegisterORConjunction(*this, "OR");
  S::RegisterORConjunction(*this, ",");
  S::RegisterEqualsOperator(*this, "=");
  S::RegisterNotEqualsOperator(*this, "!=");
  S::RegisterSmallerOperator(*this, "<");
  S::RegisterSmallerOrEqualOperator(*this, "<=");
  S::RegisterLargerOperator(*this, ">");
  S::RegisterLargerOrEqualOperator(*this, ">=");
  S::RegisterRegExOperator(*this, "~");
  S::RegisterNotRegExOperator(*this, "!~");
}

TContentLexerGrammar::TContentLexerGrammar() : TLexerGrammar(TGrammarSettings::Default()) {
  using S = TDSMParserSyntax;
  S::RegisterContentProperty(*this, "content:", true);
  S::RegisterContentProperty(*this, "cont:", false);
  S::RegisterEqualsOperator(*this, "=");
  S::RegisterRegExOperator(*this, "~");
  S::RegisterNotRegExOperator(*this, "!~");
  S::RegisterANDConjunction(*this, "AND");
  S::RegisterORConjunction(*this, "OR");
}

// ---------------------------------------------------------------------------
// TExpressionLexer

namespace {
bool IsWordByte(char pChar) {
  auto c = static_cast<unsigned char>(pChar);
  return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '_';
}
} // namespace

TExpressionLexer::TExpressionLexer(std::string_view pBuffer,
                                   std::shared_ptr<ILexerGrammar> pLexerGrammar)
    : fGrammar(std::move(pLexerGrammar)) {
  SetBuffer(pBuffer);
}

void TExpressionLexer::SetBuffer(std::string_view pText) {
  fBuffer.assign(ReadablePart(pText));
  ResetLexer();
}

void TExpressionLexer::ResetLexer() {
  fCurrPos = 0;
  fProperties = fGrammar->GetProperties();
  fOperators = fGrammar->GetOperators();
  fConjunctions = fGrammar->GetConjunctions();
  for (size_t c = 0; c < fSeparators.size(); ++c) {
    char ch = static_cast<char>(c);
    fSeparators[c] =
        c > ' ' && !IsWordByte(ch) && fConjunctions->IsConjunction(std::string_view(&ch, 1));
  }
  fSupportBrackets = fGrammar->GetSettings().SupportBrackets;
  fLastQuote = fBuffer.rfind('"');
  fMaxKeyLength = std::max({fProperties->GetMaxKeyLength(), fOperators->GetMaxKeyLength(),
                            fConjunctions->GetMaxKeyLength()});
  fDefaultIgnoreChars = fProperties->GetDefaultProperty().Settings.IgnoreChars;
  fCurrPropIgnoresSyntaxChars = fDefaultIgnoreChars;
  fLastTok.Initialize();
  fCurrTok.Initialize();
}

bool TExpressionLexer::IsBracketAt(size_t pPos, const std::string& pIgnoreChars) const {
  char c = fBuffer[pPos];
  return fSupportBrackets && (c == '(' || c == ')') && pIgnoreChars.find(c) == std::string::npos;
}

bool TExpressionLexer::EndsWord(size_t pPos, const std::string& pIgnoreChars) const {
  if (pPos >= fBuffer.size())
    return true;
  char c = fBuffer[pPos];
  if (c == ' ')
    return true;
  if (IsWordByte(c))
    return false;
  if (IsBracketAt(pPos, pIgnoreChars))
    return true;
  // A one-character conjunction that is punctuation (",") separates words;
  // operators inside a word do not ("PROGRA~1", "a!=b" are words).
  return fSeparators[static_cast<unsigned char>(c)];
}

TTokenType TExpressionLexer::MatchKeyword(size_t pPos, size_t& pLength,
                                          const std::string& pIgnoreChars) const {
  const auto& properties = *fProperties;
  const auto& operators = *fOperators;
  const auto& conjunctions = *fConjunctions;
  size_t limit = std::min(fMaxKeyLength, fBuffer.size() - pPos);
  std::string_view text(fBuffer);
  for (size_t length = 1; length <= limit; ++length) {
    std::string_view candidate = text.substr(pPos, length);
    if (candidate.back() == ' ')
      break;
    if (properties.IsProperty(candidate)) {
      pLength = length;
      return TTokenType::PropertyToken;
    }
    if (operators.IsOperator(candidate)) {
      // The longest registered operator: "<" then "=" is "<=".
      while (pPos + length < fBuffer.size() && operators.IsOperator(text.substr(pPos, length + 1)))
        ++length;
      pLength = length;
      return TTokenType::OperatorToken;
    }
    if (conjunctions.IsConjunction(candidate)) {
      // Only a whole token: "ANDROID" and "ORACLE" are words.
      size_t next = pPos + length;
      if (!IsWordByte(candidate.back()) || EndsWord(next, pIgnoreChars) || fBuffer[next] == '"') {
        pLength = length;
        return TTokenType::ConjunctionToken;
      }
    }
  }
  return TTokenType::ValueToken;
}

void TExpressionLexer::ScanOne(TScanState& pState, TLexerToken& pToken) const {
  pToken.Initialize();
  size_t p = pState.Pos;
  size_t spaces = 0;
  while (p < fBuffer.size() && fBuffer[p] == ' ') {
    ++p;
    ++spaces;
  }
  pToken.TokenRawString.assign(spaces, ' ');
  pToken.Offset = p;
  if (p >= fBuffer.size()) {
    // The cursor stays: trailing spaces belong to the end token every time.
    pToken.TokenType = TTokenType::EndOfFileToken;
    return;
  }
  auto finish = [&](TTokenType pType, size_t pEnd) {
    pToken.TokenType = pType;
    pToken.Add(std::string_view(fBuffer).substr(p, pEnd - p));
    p = pEnd;
  };
  char c = fBuffer[p];
  if (c == '"' && fLastQuote != std::string::npos && fLastQuote > p) {
    // A closing quote exists (the last one lies further on).
    finish(TTokenType::ValueToken, fBuffer.find('"', p + 1) + 1);
    pState.Pos = p;
    pState.CurrentType = pToken.TokenType;
    return;
  }
  if (IsBracketAt(p, pState.IgnoreChars)) {
    finish(c == '(' ? TTokenType::StartMarkerToken : TTokenType::EndMarkerToken, p + 1);
    pState.Pos = p;
    pState.CurrentType = pToken.TokenType;
    return;
  }
  size_t length = 0;
  TTokenType type = MatchKeyword(p, length, pState.IgnoreChars);
  switch (type) {
  case TTokenType::PropertyToken: {
    finish(type, p + length);
    pState.IgnoreChars = fProperties->GetIgnoreChars(pToken.TokenString);
    break;
  }
  case TTokenType::OperatorToken:
    finish(type, p + length);
    pState.IgnoreChars += fOperators->GetIgnoreChars(pToken.TokenString);
    break;
  case TTokenType::ConjunctionToken:
    finish(type, p + length);
    if (pToken.TokenString == "," && pState.IgnoreChars.find(',') != std::string::npos)
      pToken.TokenType = TTokenType::ValueToken;
    else
      pState.IgnoreChars = fDefaultIgnoreChars;
    break;
  default: {
    size_t end = p + 1;
    // Keep multi-byte characters whole.
    while (end < fBuffer.size() && (static_cast<unsigned char>(fBuffer[end]) & 0xC0) == 0x80)
      ++end;
    while (!EndsWord(end, pState.IgnoreChars))
      ++end;
    finish(TTokenType::ValueToken, end);
    break;
  }
  }
  if (spaces > 0 && pState.IgnoreChars.find(' ') == std::string::npos &&
      pState.CurrentType == TTokenType::ValueToken && pToken.TokenType == TTokenType::ValueToken) {
    // Two words with spaces between: the implied conjunction; the word is
    // read again by the next read.
    p = pToken.Offset;
    pToken.TokenType = TTokenType::ConjunctionToken;
    pToken.TokenString = " ";
    pToken.TokenRawString.assign(spaces, ' ');
    pToken.Offset = p - spaces;
  }
  pState.Pos = p;
  pState.CurrentType = pToken.TokenType;
}

bool TExpressionLexer::NextToken() {
  TScanState state{fCurrPos, fCurrPropIgnoresSyntaxChars, fCurrTok.TokenType};
  TLexerToken token;
  ScanOne(state, token);
  fLastTok = std::move(fCurrTok);
  fCurrTok = std::move(token);
  fCurrPos = state.Pos;
  fCurrPropIgnoresSyntaxChars = std::move(state.IgnoreChars);
  return fCurrTok.TokenType != TTokenType::EndOfFileToken;
}

TLexerToken TExpressionLexer::PeekToken(int32_t pCount) {
  if (pCount <= 0)
    return fCurrTok;
  TScanState state{fCurrPos, fCurrPropIgnoresSyntaxChars, fCurrTok.TokenType};
  TLexerToken token;
  for (int32_t i = 0; i < pCount; ++i) {
    ScanOne(state, token);
    if (token.TokenType == TTokenType::EndOfFileToken)
      break;
  }
  return token;
}

bool TExpressionLexer::GoToPosition(int32_t pPosition) {
  std::string_view text(fBuffer);
  size_t offset = 0;
  for (int32_t index = 1; index < pPosition && offset < text.size(); ++index) {
    ++offset;
    while (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
      ++offset;
  }
  fCurrPos = offset;
  return NextToken();
}

} // namespace norvane
