// The tokens of the query language, the keyword tables (properties,
// operators, conjunctions) with the grammar that owns them, the two grammars
// of the program (search box and content field) and the lexer that turns a
// query text into tokens in one linear pass. The parser (search/QueryParser.h)
// and the colouring of the search box read tokens from it.
#pragma once

#include "concurrency/ThreadUtils.h"
#include "foundation/ExpressionBase.h"
#include "platform/Guid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvane {

class IFileTypeGroups;

/// The kind of a token.
enum class TTokenType : uint8_t {
  PropertyToken = 0,    ///< a registered property keyword such as "name:"
  OperatorToken = 1,    ///< a registered operator such as "<="
  ConjunctionToken = 2, ///< "AND", ",", or the implied conjunction between two words
  ValueToken = 3,       ///< any other text, a quoted value included
  StartMarkerToken = 4, ///< "(" when brackets are supported
  EndMarkerToken = 5,   ///< ")" when brackets are supported
  InvalidToken = 6,     ///< a fresh token, before anything was read
  EndOfFileToken = 7    ///< the end of the text
};
std::string_view EnumTypeName(TTokenType);
/// "PropertyToken" ... "EndOfFileToken"; empty outside the enumeration.
std::string_view EnumIdentifier(TTokenType pValue);

/// One token. Texts are UTF-8.
struct TLexerToken {
  TTokenType TokenType = TTokenType::InvalidToken;
  /// The token's characters without the spaces in front (quotes included).
  std::string TokenString;
  /// The token as written, with the spaces in front. The raw strings of all
  /// tokens of a text, joined, give back the text.
  std::string TokenRawString;
  /// Byte offset of TokenString in the text.
  size_t Offset = 0;

  void Initialize() {
    TokenType = TTokenType::InvalidToken;
    TokenString.clear();
    TokenRawString.clear();
    Offset = 0;
  }
  void Set_(std::string_view pString) {
    TokenString = pString;
    TokenRawString = pString;
  }
  void Add(std::string_view pString) {
    TokenString += pString;
    TokenRawString += pString;
  }
};

/// The parts of one condition as the parser reads them.
struct TExpressionToken {
  std::string TokenProperty;
  std::string TokenOperator;
  std::string TokenValue;
  std::string TokenConjunction;
  void Initialize() {
    TokenProperty.clear();
    TokenOperator.clear();
    TokenValue.clear();
    TokenConjunction.clear();
  }
};

/// The switches of a grammar.
struct TGrammarSettings {
  /// The search language registers size, date, owner and keyword properties.
  bool UseAdditionalSyntax = true;
  /// The parser reads a bare word also as extension, file group, size or date.
  bool LanguageProcessing = false;
  /// "(" and ")" group; when clear they are ordinary characters.
  bool SupportBrackets = true;
  /// The groups the parser may recognise in bare words; may be null.
  std::shared_ptr<IFileTypeGroups> AvailableFileGroups;

  /// UseAdditionalSyntax and SupportBrackets on, LanguageProcessing off, no groups.
  static TGrammarSettings Default() { return TGrammarSettings{}; }
};

/// Builds the condition of one property keyword: (keyword as written, value
/// trimmed (quotes kept), operator text) -> expression or null. Functions of
/// this program keep no state between calls, so a grammar may be used by
/// several threads at once.
using TPropertyFunction = std::function<std::shared_ptr<IExpression>(
    std::string_view pProperty, std::string_view pValue, std::string_view pOperator)>;
/// Joins two conditions (left = what was built so far).
using TConjunctionFunction = std::function<std::shared_ptr<IExpression>(
    const std::shared_ptr<IExpression>& pLeft, const std::shared_ptr<IExpression>& pRight)>;

/// The settings of one property keyword. IgnoreChars: the characters that
/// lose their syntactic meaning in the value that follows (space: no implied
/// AND, comma: no OR, brackets: part of the value).
struct TPropertySettings {
  TPropertyFunction PropertyFunction;
  std::string IgnoreChars;
};
struct TProperty {
  std::string Identifier;
  TPropertySettings Settings;
};
struct TOperatorSettings {
  std::string IgnoreChars;
};
/// An operator of the keyword table (the comparison enumeration TOperator of
/// the expressions is another thing).
struct TLexerOperator {
  std::string Identifier;
  TOperatorSettings Settings;
};
struct TConjunction {
  std::vector<std::string> Identifiers;
  TConjunctionFunction ConjunctionFunction;
};

/// The property keywords. Keys are trimmed and lower-cased, so keywords
/// match without regard to case. Thread-safe.
class IProperties {
public:
  static constexpr TGuid IID{"{A25B9C72-76DF-4BAA-AD81-FC6D972BF28E}"};
  virtual ~IProperties() = default;
  /// Adds or replaces; with pMakeDefault the entry becomes the default property.
  virtual void AddProperty(std::string_view pIdentifier, TPropertyFunction pPropertyFunction,
                           std::string_view pIgnoreChars, bool pMakeDefault) = 0;
  /// Removes the keyword; the default is emptied when it is this one.
  virtual void RemoveProperty(std::string_view pIdentifier) = 0;
  virtual TProperty GetDefaultProperty() const = 0;
  /// The keyword's settings; with metadata support a canonical column name
  /// gets the settings of "mdata:"; else empty settings.
  virtual TPropertySettings GetPropertySettings(std::string_view pIdentifier) const = 0;
  virtual std::string GetIgnoreChars(std::string_view pIdentifier) const = 0;
  virtual bool IsProperty(std::string_view pIdentifier) const = 0;
  /// The text is a canonical column name ("Size", "System.Author" ...).
  virtual bool IsMetaDataProperty(std::string_view pIdentifier) const = 0;
  virtual void SetSupportMetaData(bool pValue) = 0;
  virtual bool GetSupportMetaData() const = 0;
  /// The longest key in bytes (bounds the lexer's look-up).
  virtual size_t GetMaxKeyLength() const = 0;
};

/// The operators; keys trimmed, compared exactly. Thread-safe.
class IOperators {
public:
  static constexpr TGuid IID{"{43A32CB6-3306-45D4-A7E2-7F166B4AEF30}"};
  virtual ~IOperators() = default;
  virtual void AddOperator(std::string_view pIdentifier, std::string_view pIgnoreChars,
                           bool pMakeDefault) = 0;
  virtual TLexerOperator GetDefaultOperator() const = 0;
  /// Empty for an unregistered operator.
  virtual std::string GetIgnoreChars(std::string_view pIdentifier) const = 0;
  virtual bool IsOperator(std::string_view pIdentifier) const = 0;
  virtual size_t GetMaxKeyLength() const = 0;
};

/// The conjunctions; keys compared exactly ("AND" is one, "and" a word).
/// Thread-safe.
class IConjunctions {
public:
  static constexpr TGuid IID{"{C5EE077B-7D2A-4090-BA3A-3D263BE2FC20}"};
  virtual ~IConjunctions() = default;
  /// With pMakeDefault the default's function becomes this one and the
  /// identifier is appended to the default's list.
  virtual void AddConjunction(std::string_view pIdentifier, TConjunctionFunction pFunction,
                              bool pMakeDefault) = 0;
  virtual TConjunction GetDefaultConjunction() const = 0;
  /// The registered function, else the default's.
  virtual TConjunctionFunction GetConjunctionFunction(std::string_view pIdentifier) const = 0;
  virtual bool IsConjunction(std::string_view pIdentifier) const = 0;
  virtual bool IsDefaultConjunction(std::string_view pIdentifier) const = 0;
  virtual size_t GetMaxKeyLength() const = 0;
};

/// A grammar: the three tables and the switches. Read-only after it is
/// built (the tables may still change, under their own locks). Thread-safe.
class ILexerGrammar {
public:
  static constexpr TGuid IID{"{87CFEE56-1F6F-4CCB-86A4-716167289DE5}"};
  virtual ~ILexerGrammar() = default;
  virtual std::shared_ptr<IProperties> GetProperties() const = 0;
  virtual std::shared_ptr<IOperators> GetOperators() const = 0;
  virtual std::shared_ptr<IConjunctions> GetConjunctions() const = 0;
  /// The character 0.
  virtual bool IsEndOfBuffer(char pChar) const = 0;
  /// The space (U+0020) only; tabs and line breaks are ordinary characters.
  virtual bool IsWhiteSpace(char pChar) const = 0;
  /// "(" or ")".
  virtual bool IsSyntaxChar(char pChar) const = 0;
  /// Property, operator, conjunction, bracket (with brackets on), end (the
  /// empty text) or value, in that order.
  virtual TTokenType GetTokenType(std::string_view pText) const = 0;
  virtual TGrammarSettings GetSettings() const = 0;
};

/// Reads tokens from one text. Belongs to one caller at a time.
class IExpressionLexer {
public:
  static constexpr TGuid IID{"{8B048FB2-2601-4491-BBC8-70E5E588B403}"};
  virtual ~IExpressionLexer() = default;
  /// The current token becomes the last one and the next token is read;
  /// false at the end of the text (and on every read after it).
  virtual bool NextToken() = 0;
  /// The token that pCount further NextToken calls would make current,
  /// without moving; 0 gives the current token. No side effect.
  virtual TLexerToken PeekToken(int32_t pCount) = 0;
  virtual TLexerToken GetCurrentToken() const = 0;
  virtual TLexerToken GetLastToken() const = 0;
  /// Replaces the text and resets the lexer before the first token.
  virtual void SetBuffer(std::string_view pText) = 0;
  /// Puts the cursor on the 1-based character pPosition (clamped to the
  /// text) and reads the token there; NextToken's result.
  virtual bool GoToPosition(int32_t pPosition) = 0;
};

/// The property table. Thread-safe (one reader/writer lock).
class TProperties final : public IProperties {
public:
  void AddProperty(std::string_view pIdentifier, TPropertyFunction pPropertyFunction,
                   std::string_view pIgnoreChars, bool pMakeDefault) override;
  void RemoveProperty(std::string_view pIdentifier) override;
  TProperty GetDefaultProperty() const override;
  TPropertySettings GetPropertySettings(std::string_view pIdentifier) const override;
  std::string GetIgnoreChars(std::string_view pIdentifier) const override;
  bool IsProperty(std::string_view pIdentifier) const override;
  bool IsMetaDataProperty(std::string_view pIdentifier) const override;
  void SetSupportMetaData(bool pValue) override;
  bool GetSupportMetaData() const override;
  size_t GetMaxKeyLength() const override;

  /// The key of an identifier: trimmed and lower-cased.
  static std::string Key(std::string_view pIdentifier);

private:
  mutable TSlimReaderWriterLock fLock;
  bool fSupportMetaData = false;                                  // Guarded by fLock.
  TProperty fDefaultProperty;                                     // Guarded by fLock.
  std::unordered_map<std::string, TPropertySettings> fProperties; // Guarded by fLock.
  size_t fMaxKeyLength = 0;                                       // Guarded by fLock.
};

/// The operator table. Thread-safe.
class TOperators final : public IOperators {
public:
  void AddOperator(std::string_view pIdentifier, std::string_view pIgnoreChars,
                   bool pMakeDefault) override;
  TLexerOperator GetDefaultOperator() const override;
  std::string GetIgnoreChars(std::string_view pIdentifier) const override;
  bool IsOperator(std::string_view pIdentifier) const override;
  size_t GetMaxKeyLength() const override;

private:
  mutable TSlimReaderWriterLock fLock;
  TLexerOperator fDefaultOperator;                               // Guarded by fLock.
  std::unordered_map<std::string, TOperatorSettings> fOperators; // Guarded by fLock.
  size_t fMaxKeyLength = 0;                                      // Guarded by fLock.
};

/// The conjunction table. Thread-safe.
class TConjunctions final : public IConjunctions {
public:
  void AddConjunction(std::string_view pIdentifier, TConjunctionFunction pFunction,
                      bool pMakeDefault) override;
  TConjunction GetDefaultConjunction() const override;
  TConjunctionFunction GetConjunctionFunction(std::string_view pIdentifier) const override;
  bool IsConjunction(std::string_view pIdentifier) const override;
  bool IsDefaultConjunction(std::string_view pIdentifier) const override;
  size_t GetMaxKeyLength() const override;

private:
  mutable TSlimReaderWriterLock fLock;
  TConjunction fDefaultConjunction;                                    // Guarded by fLock.
  std::unordered_map<std::string, TConjunctionFunction> fConjunctions; // Guarded by fLock.
  size_t fMaxKeyLength = 0;                                            // Guarded by fLock.
};

/// A grammar with empty tables. Thread-safe.
class TLexerGrammar : public ILexerGrammar {
public:
  explicit TLexerGrammar(TGrammarSettings pSettings);
  std::shared_ptr<IProperties> GetProperties() const override { return fProperties; }
  std::shared_ptr<IOperators> GetOperators() const override { return fOperators; }
  std::shared_ptr<IConjunctions> GetConjunctions() const override { return fConjunctions; }
  bool IsEndOfBuffer(char pChar) const override { return pChar == '\0'; }
  bool IsWhiteSpace(char pChar) const override { return pChar == ' '; }
  bool IsSyntaxChar(char pChar) const override { return pChar == '(' || pChar == ')'; }
  TTokenType GetTokenType(std::string_view pText) const override;
  TGrammarSettings GetSettings() const override { return fSettings; }

protected:
  std::shared_ptr<IProperties> fProperties;
  std::shared_ptr<IOperators> fOperators;
  std::shared_ptr<IConjunctions> fConjunctions;
  TGrammarSettings fSettings;
};

/// The search language of the main search box: name (default), path,
/// extension, group, content, attribute and, with UseAdditionalSyntax, size,
/// allocated, the four dates, owner and keyword; AND (also the space), OR
/// (also ","); = != < <= > >= ~ !~.
class TDSMLexerGrammar : public TLexerGrammar {
public:
  explicit TDSMLexerGrammar(TGrammarSettings pSettings);
};

/// The language of the content field: content (default, spaces and commas
/// are part of the text), cont; = ~ !~; AND and OR.
class TContentLexerGrammar : public TLexerGrammar {
public:
  TContentLexerGrammar();
};

/// The lexer. Every token is read in time linear in its length (keyword
/// look-ups are bounded by the longest key), so a text is lexed in one
/// linear pass. Operators and alphanumeric conjunctions are keywords only as
/// whole tokens: "ANDROID", "ORACLE" and "PROGRA~1" are words. Not
/// thread-safe: one caller at a time.
class TExpressionLexer final : public IExpressionLexer {
public:
  TExpressionLexer(std::string_view pBuffer, std::shared_ptr<ILexerGrammar> pLexerGrammar);

  bool NextToken() override;
  TLexerToken PeekToken(int32_t pCount) override;
  TLexerToken GetCurrentToken() const override { return fCurrTok; }
  TLexerToken GetLastToken() const override { return fLastTok; }
  void SetBuffer(std::string_view pText) override;
  bool GoToPosition(int32_t pPosition) override;

  /// The current token without a copy.
  const TLexerToken& CurrentToken() const noexcept { return fCurrTok; }
  /// The byte offset of the cursor.
  size_t CursorOffset() const noexcept { return fCurrPos; }
  const std::string& Buffer() const noexcept { return fBuffer; }
  /// The part of pText that a lexer reads: up to the first character 0,
  /// which ends the text as it ends a text typed into the box.
  static std::string_view ReadablePart(std::string_view pText) noexcept {
    return pText.substr(0, pText.find('\0'));
  }

private:
  struct TScanState {
    size_t Pos = 0;
    std::string IgnoreChars;
    TTokenType CurrentType = TTokenType::InvalidToken;
  };
  /// Reads one token from pState (advancing it).
  void ScanOne(TScanState& pState, TLexerToken& pToken) const;
  /// The keyword (property, operator or conjunction) the text at pPos
  /// starts with, as a whole token; its type and length, or ValueToken.
  TTokenType MatchKeyword(size_t pPos, size_t& pLength, const std::string& pIgnoreChars) const;
  /// True when the character ends a word being read.
  bool EndsWord(size_t pPos, const std::string& pIgnoreChars) const;
  bool IsBracketAt(size_t pPos, const std::string& pIgnoreChars) const;
  void ResetLexer();

  size_t fCurrPos = 0;
  std::string fBuffer;
  std::string fCurrPropIgnoresSyntaxChars;
  TLexerToken fLastTok;
  TLexerToken fCurrTok;
  std::shared_ptr<ILexerGrammar> fGrammar;
  // Snapshot of the grammar at SetBuffer (read per character).
  std::shared_ptr<IProperties> fProperties;
  std::shared_ptr<IOperators> fOperators;
  std::shared_ptr<IConjunctions> fConjunctions;
  /// ASCII punctuation that is a one-character conjunction (",").
  std::array<bool, 128> fSeparators{};
  bool fSupportBrackets = true;
  size_t fMaxKeyLength = 0;
  /// The last double quote of the text (npos: none), so that an unclosed
  /// quote is known without scanning the rest of the text again.
  size_t fLastQuote = std::string::npos;
  std::string fDefaultIgnoreChars;
};

/// The 1-based character position of a byte offset in a UTF-8 text.
int32_t CharacterPosition(std::string_view pText, size_t pOffset) noexcept;

} // namespace norvane
