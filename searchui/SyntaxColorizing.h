// The colouring of the search box and the content field: the query lexer of
// the field's grammar cuts the text into tokens (search/SyntaxPieces.h) and
// every token gets the colour of its kind, or the warning colour where the
// language does not allow it.
#pragma once

#include "searchui/CustomStyle.h"

#include <memory>

class QWidget;

namespace norvane {

class ILexerGrammar;

/// Token colours as colour values.
struct TDSMSyntaxColorizing {
  static TColor GetPropertyColor();    ///< (0, 128, 0)
  static TColor GetOperatorColor();    ///< (128, 0, 0) brightened by 76: (204, 76, 76)
  static TColor GetConjunctionColor(); ///< (50, 112, 187)
  static TColor GetBracketColor();     ///< (255, 0, 255)
  static TColor GetErrorColor();       ///< (255, 0, 0)
  /// The selected background of a token: (166, 202, 240).
  static TColor GetSelectedBackgroundColor();

  /// The mapping of one field: its lexer and buffers are kept and reused by
  /// every call, so a call is one linear pass over the text with no
  /// allocation per character. pTemplateCanvas (the field's edit; may be
  /// null) gives the starting settings. Not reentrant; GUI thread.
  static TStringCustomStyleMappingFunction
  GetColorMapping(std::shared_ptr<ILexerGrammar> pLexerGrammar, const QWidget* pTemplateCanvas);
};

} // namespace norvane
