// The query parser over a grammar's lexer.
#include "search/QueryParser.h"

#include "concurrency/Validators.h"
#include "foundation/Exceptions.h"
#include "foundation/StringUtils.h"
#include "model/metadata/SizeFormats.h"
#include "platform/Exceptions.h"
#include "search/Expressions.h"
#include "search/ExpressionsColumns.h"
#include "search/QuerySyntax.h"
#include "settings/FileTypeGroups.h"
#include "settings/PatternLists.h"

#include <cerrno>
#include <cstdlib>
#include <optional>

namespace norvane {

namespace {

/// What the bracket check found wrong; the parse decides on this, never on
/// the message, which is in the user's language.
enum class TBracketFault { TooDeep, ClosingWithoutOpening, MissingClosing };

/// A failure with its byte offset in the whole query.
struct TQueryFailure {
  TBracketFault Fault;
  std::string Message;
  size_t Offset = 0;
};

/// The message of brackets nested deeper than the parser allows.
std::string BracketsTooDeepMessage() {
  return FormatPlaceholders(Translate("Brackets nested deeper than {0} levels"),
                            static_cast<int64_t>(TExpressionParser::cMaxBracketDepth));
}

/// "Failed to parse: <text>", the failure of a whole query.
std::string FailedToParseMessage(std::string_view pText) {
  return FormatPlaceholders(Translate("Failed to parse: {0}"), pText);
}

/// Why the first regular expression of pTree does not compile; empty when
/// every one does.
std::optional<std::string>
FirstInvalidRegularExpression(const std::shared_ptr<IExpression>& pTree) {
  std::optional<std::string> invalid;
  TExpressionHelper::ForEachExpression(pTree, [&](const std::shared_ptr<IExpression>& pNode) {
    // Once a failure is recorded, the remaining nodes are skipped, so the first bad pattern met by
    // the walk is the one reported.
    auto condition = std::dynamic_pointer_cast<IStringExpression>(pNode);
    if (invalid || !condition)
      return;
    const TStringOperator op = condition->GetOperator();
    if (op != TStringOperator::MatchesRegEx && op != TStringOperator::NotMatchesRegEx)
      return;
    std::string message;
    bool failed = false;
    auto column = std::dynamic_pointer_cast<TStringExpression>(pNode);
    // A column condition holds its pattern as an object that can validate itself, so that object
    // is asked. For other string conditions the pattern is tried out below.
    if (auto pattern =
            column ? std::dynamic_pointer_cast<IValidate>(column->GetPattern()) : nullptr) {
      failed = !pattern->IsValid();
      if (failed)
        message = pattern->ErrorMessage();
    } else {
      try {
        // The match result is discarded. The call is there because a pattern that does not compile
        // raises, and the sample text plays no part in the outcome.
        MatchesRegEx(condition->GetValue(), "test");
      } catch (const std::exception& error) {
        failed = true;
        message = error.what();
      }
    }
    if (failed) {
      // The engine's reason is not translated; a reason that already names
      // the regular expression stands as it is.
      if (message.find("regular expression") == std::string::npos)
        message = message.empty()
                      ? FormatPlaceholders(Translate("invalid regular expression \"{0}\""),
                                           condition->GetValue())
                      : FormatPlaceholders(Translate("invalid regular expression \"{0}\": {1}"),
                                           condition->GetValue(), message);
      invalid = std::move(message);
    }
  });
  return invalid;
}

/// One parse: the grammar, the whole text and the diagnostics.
class TParseRun {
public:
  // The run keeps a view of pText, not a copy, so the caller's text must outlive it. The grammar
  // comes in twice: the reference for look-ups and the shared pointer to hand to the lexers that
  // are created along the way.
  TParseRun(const ILexerGrammar& pGrammar, std::shared_ptr<ILexerGrammar> pGrammarPtr,
            std::string_view pText)
      : fGrammar(pGrammar), fGrammarPtr(std::move(pGrammarPtr)),
        fText(TExpressionLexer::ReadablePart(pText)), fSettings(pGrammar.GetSettings()) {
    auto conjunctions = fGrammar.GetConjunctions();
    // The defaults are read once here, so every condition of this parse falls back to the same
    // conjunction, property and operator even if the tables change meanwhile.
    fDefaultConjunction = conjunctions->GetDefaultConjunction();
    fDefaultProperty = fGrammar.GetProperties()->GetDefaultProperty().Identifier;
    fDefaultOperator = fGrammar.GetOperators()->GetDefaultOperator().Identifier;
  }

  /// The bracket check of the whole text: false (with the failure) when a
  /// ")" has no "(" before it, a "(" is never closed or the nesting is too
  /// deep. An empty text fails without a failure.
  bool CheckBrackets(std::optional<TQueryFailure>& pFailure) {
    if (fText.empty())
      return false;
    // Brackets are counted as lexer tokens, not as characters, so a bracket that the lexer reads
    // as part of a value does not count.
    TExpressionLexer lexer(fText, fGrammarPtr);
    std::vector<size_t> open;
    while (lexer.NextToken()) {
      const TLexerToken& token = lexer.CurrentToken();
      if (token.TokenType == TTokenType::StartMarkerToken) {
        open.push_back(token.Offset);
        // Tested after the push, so exactly cMaxBracketDepth open brackets still pass and the
        // offset reported is that of the first one too many.
        if (open.size() > static_cast<size_t>(TExpressionParser::cMaxBracketDepth)) {
          pFailure = TQueryFailure{TBracketFault::TooDeep, BracketsTooDeepMessage(), token.Offset};
          return false;
        }
      } else if (token.TokenType == TTokenType::EndMarkerToken) {
        if (open.empty()) {
          pFailure =
              TQueryFailure{TBracketFault::ClosingWithoutOpening,
                            Translate("Closing bracket without opening bracket"), token.Offset};
          return false;
        }
        open.pop_back();
      }
    }
    if (!open.empty()) {
      // The stack holds the offsets of the brackets still open, and its top is the innermost. For
      // "(a (b" it holds 0 and 3, and 3 is reported; for "((a)" only 0 is left.
      pFailure = TQueryFailure{TBracketFault::MissingClosing, Translate("Missing closing bracket"),
                               open.back()};
      return false;
    }
    return true;
  }

  // Builds the tree of pText, which is the whole query or the inside of one bracket pair. pBase is
  // the byte offset of pText in the whole query and is added to token offsets so that diagnostics
  // point into the full text; pDepth is the number of brackets around it. Conditions are joined as
  // they are read: each conjunction function receives everything built so far as its left side, so
  // no precedence is worked out here. Returns null when nothing was built.
  std::shared_ptr<IExpression> ParseText(std::string_view pText, size_t pBase, int32_t pDepth) {
    // The same limit as in CheckBrackets, since the unbracketed text has depth 0. It bounds the
    // recursion, and also the repeated work, because the inside of a group is lexed again at its
    // own level.
    if (pDepth > TExpressionParser::cMaxBracketDepth)
      throw EInvalidArgumentValue(BracketsTooDeepMessage());
    TExpressionLexer lexer(pText, fGrammarPtr);
    std::shared_ptr<IExpression> result, group;
    TConjunctionFunction function;
    // False means that the lexer already stands on a token nobody has consumed; moving on would
    // lose it. It holds for one round only and is set back right after the test.
    bool advance = true;
    TExpressionToken token;
    for (;;) {
      if (advance && !lexer.NextToken())
        return result;
      advance = true;
      if (fSettings.SupportBrackets &&
          lexer.CurrentToken().TokenType == TTokenType::StartMarkerToken) {
        size_t open = lexer.CurrentToken().Offset;
        size_t close = FindBracketRange(lexer);
        // For "a (b c)" open is 2 and close is 6, so the inner text is the 3 bytes "b c" and its
        // base grows by 3. Afterwards the lexer stands on the closing bracket. Empty brackets give
        // a null group, and "a ()" ends up as just the condition for a.
        group = ParseText(pText.substr(open + 1, close - open - 1), pBase + open + 1, pDepth + 1);
      }
      if (!result) {
        if (group) {
          result = std::move(group);
          group.reset();
          // Steps off the closing bracket, so that the code below sees what follows the group.
          lexer.NextToken();
        } else {
          if (!ReadExpressionToken(lexer, token, pBase))
            return result;
          // A condition that builds nothing (such as 'name:;') is left out,
          // wherever it stands.
          result = Build(token, lexer, pBase);
        }
      }
      if (group && function) {
        // A later group is joined with the function that ReadGroupConjunction stored in the round
        // before. The lexer then moves past the closing bracket and the next round must start on
        // that very token, hence advance is cleared.
        result = Join(function, result, group);
        group.reset();
        lexer.NextToken();
        advance = false;
        continue;
      }
      // When a group comes next, the loop starts over to parse it. The lexer stands either on the
      // conjunction, and the next round steps onto the bracket, or on the bracket itself with
      // advance cleared.
      if (ReadGroupConjunction(lexer, function, advance))
        continue;
      // Reads conditions until one has no value or a group follows. In the first case the outer
      // loop drops the current token and tries again from the next one, or returns at the end of
      // the text.
      while (ReadExpressionToken(lexer, token, pBase)) {
        auto right = Build(token, lexer, pBase);
        // Looked up after Build, so Build must leave the token's conjunction untouched.
        function = fGrammar.GetConjunctions()->GetConjunctionFunction(token.TokenConjunction);
        result = Join(function, result, right);
        if (ReadGroupConjunction(lexer, function, advance))
          break;
      }
    }
  }

  /// The text as the lexer reads it; messages quote this, and offsets are
  /// in it.
  std::string_view Text() const noexcept { return fText; }

  std::vector<TQueryDiagnostic> Hints;
  /// Where the condition being read begins.
  size_t ConditionOffset = 0;
  /// Where the part of a condition that failed begins, when narrower than
  /// the condition (the pattern of a regular expression).
  std::optional<size_t> FailureOffset;

private:
  static std::shared_ptr<IExpression> Join(const TConjunctionFunction& pFunction,
                                           const std::shared_ptr<IExpression>& pLeft,
                                           const std::shared_ptr<IExpression>& pRight) {
    // A side that built nothing drops out and the other one stands alone. Without a function the
    // left side is kept.
    if (!pLeft)
      return pRight;
    if (!pRight || !pFunction)
      return pLeft;
    return pFunction(pLeft, pRight);
  }

  /// Moves the lexer from a start marker onto its matching end marker (or
  /// the end of the text); the offset of that end.
  static size_t FindBracketRange(TExpressionLexer& pLexer) {
    // The start marker under the lexer is already counted. In "(a (b))" the depth goes to 2 at
    // offset 3, back to 1 at offset 5 and to 0 at offset 6, which is returned.
    int32_t depth = 1;
    while (pLexer.NextToken()) {
      const TLexerToken& token = pLexer.CurrentToken();
      if (token.TokenType == TTokenType::StartMarkerToken)
        ++depth;
      else if (token.TokenType == TTokenType::EndMarkerToken && --depth == 0)
        return token.Offset;
    }
    return pLexer.Buffer().size();
  }

  // Tells whether a group comes next and, if so, stores in pFunction how to join it. After a
  // conjunction the lexer stays where it is and pAdvance is not touched; directly on a bracket the
  // default conjunction applies and pAdvance is cleared. When the result is false both arguments
  // are unchanged.
  bool ReadGroupConjunction(TExpressionLexer& pLexer, TConjunctionFunction& pFunction,
                            bool& pAdvance) {
    if (!fSettings.SupportBrackets)
      return false;
    // The reference stays valid across PeekToken, which does not move the lexer.
    const TLexerToken& current = pLexer.CurrentToken();
    if (current.TokenType == TTokenType::ConjunctionToken &&
        pLexer.PeekToken(1).TokenType == TTokenType::StartMarkerToken) {
      pFunction = fGrammar.GetConjunctions()->GetConjunctionFunction(current.TokenString);
      return true;
    }
    if (current.TokenType == TTokenType::StartMarkerToken) {
      pFunction = fDefaultConjunction.ConjunctionFunction;
      pAdvance = false;
      return true;
    }
    return false;
  }

  // Reads one condition in the order conjunction, property, operator, value. Each of the first
  // three may be absent and is then filled from the defaults. True only when some value text was
  // read, so "name:" alone gives false. Afterwards the lexer stands on the first token that does
  // not belong to the condition.
  bool ReadExpressionToken(TExpressionLexer& pLexer, TExpressionToken& pToken, size_t pBase) {
    pToken.Initialize();
    fDefaultPropertyTaken = false;
    bool result = false;
    auto type = [&] { return pLexer.CurrentToken().TokenType; };
    auto finish = [&] {
      // Raw strings carry the spaces in front of a token. They are kept while the parts are
      // joined, so the spacing inside a value survives, and only the ends are trimmed.
      pToken.TokenValue = std::string(Trim(pToken.TokenValue));
      return result;
    };
    if (type() == TTokenType::EndOfFileToken)
      return false;
    // Taken before the conjunction is consumed, so a condition with a written conjunction begins
    // there: in "a AND b" the second condition has offset 2.
    ConditionOffset = pBase + pLexer.CurrentToken().Offset;
    if (type() == TTokenType::ConjunctionToken) {
      pToken.TokenConjunction = pLexer.CurrentToken().TokenString;
      if (!pLexer.NextToken())
        return finish();
    } else if (!fDefaultConjunction.Identifiers.empty()) {
      pToken.TokenConjunction = fDefaultConjunction.Identifiers.front();
    }
    if (type() == TTokenType::PropertyToken) {
      pToken.TokenProperty = pLexer.CurrentToken().TokenString;
      if (!pLexer.NextToken())
        return finish();
    } else {
      pToken.TokenProperty = fDefaultProperty;
      fDefaultPropertyTaken = true;
    }
    // Set again once an operator has been consumed. In "size:>5" it is first 5, the place of the
    // operator, and then 6, the place of the value.
    fValueOffset = pBase + pLexer.CurrentToken().Offset;
    if (type() == TTokenType::OperatorToken) {
      pToken.TokenOperator = pLexer.CurrentToken().TokenString;
      if (!pLexer.NextToken())
        return finish();
      fValueOffset = pBase + pLexer.CurrentToken().Offset;
      // Only the first operator acts as one; those directly after it become the start of the
      // value. The tokens "=", "=", "a" give the operator "=" and the value "=a".
      while (type() == TTokenType::OperatorToken) {
        pToken.TokenValue += pLexer.CurrentToken().TokenRawString;
        result = true;
        if (!pLexer.NextToken())
          return finish();
      }
    } else {
      pToken.TokenOperator = fDefaultOperator;
    }
    if (type() == TTokenType::ValueToken) {
      pToken.TokenValue += pLexer.CurrentToken().TokenRawString;
      result = true;
      // Adjacent value tokens form one value. The loop peeks so that it stops on the last of them,
      // and the step after it moves to the token the caller has to examine next.
      while (pLexer.PeekToken(1).TokenType == TTokenType::ValueToken) {
        pLexer.NextToken();
        pToken.TokenValue += pLexer.CurrentToken().TokenRawString;
      }
      pLexer.NextToken();
    }
    return finish();
  }

  // Null when the property has no function, and also when the function itself builds nothing.
  std::shared_ptr<IExpression> BuildExpression(const TExpressionToken& pToken) {
    auto settings = fGrammar.GetProperties()->GetPropertySettings(pToken.TokenProperty);
    if (!settings.PropertyFunction)
      return nullptr;
    return settings.PropertyFunction(pToken.TokenProperty, pToken.TokenValue, pToken.TokenOperator);
  }

  std::shared_ptr<IExpression> Build(const TExpressionToken& pToken, TExpressionLexer& pLexer,
                                     size_t pBase) {
    // Saved first, because BuildLanguageExpression may read further conditions, which overwrite
    // fValueOffset.
    size_t valueOffset = fValueOffset;
    // The additional readings apply only to bare words; a condition with a written property is
    // taken literally.
    std::shared_ptr<IExpression> expression = fDefaultPropertyTaken && fSettings.LanguageProcessing
                                                  ? BuildLanguageExpression(pToken, pLexer, pBase)
                                                  : BuildExpression(pToken);
    RefuseInvalidRegularExpressions(expression, valueOffset);
    AddValueHints(pToken, valueOffset);
    return expression;
  }

  /// Raises EInvalidArgumentValue with the engine's reason when a regular
  /// expression of the condition just built does not compile. The lexer
  /// takes any text after "~" (bytes that are not UTF-8 too), and such a
  /// pattern would make every item quietly not match. Checked here, as each
  /// condition is built, so that Parse and TryParse refuse the same queries.
  void RefuseInvalidRegularExpressions(const std::shared_ptr<IExpression>& pExpression,
                                       size_t pValueOffset) {
    if (auto message = FirstInvalidRegularExpression(pExpression)) {
      // For "name:~[" this is offset 6, the pattern, while the condition itself begins at 0.
      FailureOffset = pValueOffset;
      throw EInvalidArgumentValue(*message);
    }
  }

  /// Hints for values that the property cannot read and for words that
  /// look like a mistyped property keyword. They never change the tree.
  void AddValueHints(const TExpressionToken& pToken, size_t pOffset) {
    std::string key = TProperties::Key(pToken.TokenProperty);
    const std::string& value = pToken.TokenValue;
    if (key == "size:" || key == "allocated:") {
      if (!TDSMParserSyntax::IsSizeValue(value, pToken.TokenOperator))
        Hints.push_back({FormatPlaceholders(Translate("'{0}' is not a size"), value), 0, {}});
    } else if (key == "accessed:" || key == "created:" || key == "modified:" ||
               key == "datetaken:") {
      if (!TDSMParserSyntax::IsDateValue(value, pToken.TokenOperator))
        Hints.push_back({FormatPlaceholders(Translate("'{0}' is not a date"), value), 0, {}});
    } else if (fDefaultPropertyTaken) {
      // At least two letters must stand before the colon and something after it, so "autor:x"
      // gives a hint for "autor:" while "C:\x", with a single letter, does not. Quoted text is
      // left alone.
      size_t colon = value.find(':');
      if (colon != std::string::npos && colon > 1 && colon + 1 < value.size() &&
          value.front() != '"') {
        bool word = true;
        for (size_t i = 0; i < colon; ++i)
          word = word &&
                 ((value[i] >= 'a' && value[i] <= 'z') || (value[i] >= 'A' && value[i] <= 'Z'));
        if (word)
          Hints.push_back(
              {FormatPlaceholders(Translate("Unknown property '{0}'"), value.substr(0, colon + 1)),
               0,
               {}});
      }
    } else {
      return;
    }
    // Positions count from 1, so 0 marks a hint that was just added and has no place yet.
    if (!Hints.empty() && Hints.back().Position == 0)
      Hints.back().Position = CharacterPosition(fText, pOffset);
  }

  /// A date, or two dates joined by "-", in the user's or the invariant form.
  static bool IsDateText(std::string_view pValue) {
    TDateTime date = 0, other = 0;
    if (TDSMParserSyntax::TryReadDate(pValue, date))
      return true;
    // Each dash is tried as the separator, because the dates may contain dashes themselves. In
    // "2024-01-01-2024-02-01" only the dash at offset 10 has a complete date on both sides.
    for (size_t dash = pValue.find('-'); dash != std::string_view::npos;
         dash = pValue.find('-', dash + 1))
      if (TDSMParserSyntax::TryReadDate(pValue.substr(0, dash), date) &&
          TDSMParserSyntax::TryReadDate(pValue.substr(dash + 1), other))
        return true;
    return false;
  }

  // Widens pBase with a second reading of the same condition under another property; the operator
  // is kept. pBase must not be null, and it is returned as it is when the other reading builds
  // nothing.
  std::shared_ptr<IExpression> Alternative(std::shared_ptr<IExpression> pBase,
                                           const TExpressionToken& pToken,
                                           std::string_view pProperty, std::string_view pValue) {
    TExpressionToken alternative = pToken;
    alternative.TokenProperty = pProperty;
    alternative.TokenValue = pValue;
    auto expression = BuildExpression(alternative);
    return expression ? pBase->OrWith(expression) : pBase;
  }

  // Builds the condition of a bare word and offers one further reading as an alternative to it.
  // Extension, file group, size and date are tried in this order and the first that fits wins. For
  // a file group whose caption has several words it also consumes the tokens of those words from
  // pLexer.
  std::shared_ptr<IExpression> BuildLanguageExpression(const TExpressionToken& pToken,
                                                       TExpressionLexer& pLexer, size_t pBase) {
    auto base = BuildExpression(pToken);
    if (!base)
      return nullptr;
    std::string_view value = pToken.TokenValue;
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // Only the further readings see the text without quotes; base was built with them.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    // An empty text is a prefix of every caption, so the group search below must not start with
    // one.
    if (value.empty())
      return base;
    const auto& properties = *fGrammar.GetProperties();
    if (properties.IsProperty("extension:") && value.starts_with('.'))
      return Alternative(base, pToken, "extension:", value);
    if (properties.IsProperty("group:") && fSettings.AvailableFileGroups) {
      for (const auto& group : fSettings.AvailableFileGroups->ToArray()) {
        if (!group)
          continue;
        std::string caption = group->GetCaption();
        std::string candidate(value);
        int32_t added = 0;
        // The candidate grows token by token for as long as the caption begins with it. The
        // comparison is exact, case included.
        while (caption.starts_with(candidate)) {
          if (caption == candidate) {
            // A separate token is needed: value is a view into pToken, Alternative copies pToken,
            // and ParseText still reads its conjunction afterwards.
            TExpressionToken further;
            for (int32_t i = 0; i < added - 1; ++i)
              if (ReadExpressionToken(pLexer, further, pBase))
                if (auto part = BuildExpression(further))
                  base = base->AndWith(part);
            return Alternative(base, pToken, "group:", candidate);
          }
          // ReadExpressionToken has already moved past the value, so a count of 0 is the token
          // right behind it. Peeking leaves the lexer in place when the caption turns out not to
          // match, and raw strings are used so that the spaces between the words are compared too.
          TLexerToken next = pLexer.PeekToken(added);
          if (next.TokenType == TTokenType::EndOfFileToken)
            break;
          candidate += next.TokenRawString;
          ++added;
        }
      }
    }
    if (properties.IsProperty("size:")) {
      try {
        // Called only to see whether it raises; the number is dropped and the property function
        // receives the text.
        ParseSizeWithUnit(value, true);
        return Alternative(base, pToken, "size:", value);
      } catch (const EConvertError&) {
        // Not a size: the next reading may fit.
      }
    }
    if (properties.IsProperty("modified:") && IsDateText(value))
      return Alternative(base, pToken, "modified:", value);
    return base;
  }

  const ILexerGrammar& fGrammar;
  std::shared_ptr<ILexerGrammar> fGrammarPtr;
  // A view into the caller's text, cut at the first character 0.
  std::string_view fText;
  TGrammarSettings fSettings;
  TConjunction fDefaultConjunction;
  std::string fDefaultProperty;
  std::string fDefaultOperator;
  // Set by each ReadExpressionToken: true when the condition named no property of its own.
  bool fDefaultPropertyTaken = false;
  size_t fValueOffset = 0;
};

} // namespace

TExpressionParser::TExpressionParser(std::shared_ptr<ILexerGrammar> pLexerGrammar)
    : fLexerGrammar(std::move(pLexerGrammar)) {
  // Parse and TryParse dereference the grammar without a test and rely on this one.
  if (!fLexerGrammar)
    throw EArgumentNilException("pLexerGrammar");
}

// Unbalanced brackets and an empty text quietly give null, whereas too deep nesting and values
// refused with EInvalidArgumentValue raise an error that quotes the query and carries the reason
// as its inner exception. Other exceptions pass through unchanged. All state of the parse is in
// the local run, so calls share only the grammar.
std::shared_ptr<IExpression> TExpressionParser::Parse(std::string_view pText) const {
  TParseRun run(*fLexerGrammar, fLexerGrammar, pText);
  const std::string_view text = run.Text();
  if (fLexerGrammar->GetSettings().SupportBrackets) {
    std::optional<TQueryFailure> failure;
    if (!run.CheckBrackets(failure)) {
      if (failure && failure->Fault == TBracketFault::TooDeep) {
        EInvalidArgumentValue error(FailedToParseMessage(text));
        // No exception is being handled at this point, so the inner one is made by hand; the
        // handler below can take the current one.
        error.SetInnerException(std::make_exception_ptr(EInvalidArgumentValue(failure->Message)));
        throw error;
      }
      return nullptr;
    }
  }
  try {
    return run.ParseText(text, 0, 0);
  } catch (const EInvalidArgumentValue&) {
    EInvalidArgumentValue error(FailedToParseMessage(text));
    error.SetInnerException(std::current_exception());
    throw error;
  }
}

// Does the same work as Parse but reports instead of raising: every std::exception from building
// the tree becomes a diagnostic. Unbalanced brackets, for which Parse gives only null, are a
// failure with a position here. An empty text with brackets supported returns neither an
// expression nor a diagnostic.
TQueryParseResult TExpressionParser::TryParse(std::string_view pText) const {
  TQueryParseResult result;
  TParseRun run(*fLexerGrammar, fLexerGrammar, pText);
  const std::string_view text = run.Text();
  auto fail = [&](std::string pDetail, size_t pOffset) {
    result.Expression.reset();
    result.Failed = true;
    // A failure is reported alone; hints gathered before it stay in the run and are not handed
    // out.
    result.Diagnostics.clear();
    result.Diagnostics.push_back(TQueryDiagnostic{
        FailedToParseMessage(text), CharacterPosition(text, pOffset), std::move(pDetail)});
  };
  if (fLexerGrammar->GetSettings().SupportBrackets) {
    std::optional<TQueryFailure> failure;
    if (!run.CheckBrackets(failure)) {
      if (failure) {
        result.Failed = true;
        // The bracket message is already the reason, so the detail stays empty.
        result.Diagnostics.push_back(
            TQueryDiagnostic{failure->Message, CharacterPosition(text, failure->Offset), {}});
      }
      return result;
    }
  }
  try {
    result.Expression = run.ParseText(text, 0, 0);
    // Hints accompany a tree that was built and do not mark the result as failed.
    result.Diagnostics = std::move(run.Hints);
  } catch (const std::exception& e) {
    // Whatever a condition raised comes back explained, with the place of
    // the condition (or of the value) that raised it.
    fail(e.what(), run.FailureOffset.value_or(run.ConditionOffset));
    return result;
  }
  return result;
}

// Each parser gets a grammar object of its own, built from pSettings.
TDSMExpressionParser::TDSMExpressionParser(const TGrammarSettings& pSettings)
    : TExpressionParser(std::make_shared<TDSMLexerGrammar>(pSettings)) {}

} // namespace norvane
