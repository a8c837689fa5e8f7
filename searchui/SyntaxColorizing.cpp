/*
 * Colours a query text: a scanner cuts it into tokens, and each token becomes a styled piece that
 * starts from the canvas's settings and takes the colour of its kind. GetColorMapping returns a
 * function that owns the scanner and one result buffer, both shared by its copies. Each call
 * clears that buffer and returns a reference to it, so a caller must finish with one result before
 * mapping the next text.
 */
#include "searchui/SyntaxColorizing.h"

#include "search/SyntaxPieces.h"
#include "ui/Graphics.h"
#include "ui/Style.h"

#include <QPointer>
#include <QWidget>

namespace norvane {

namespace {

// Red sits in the lowest byte, so (166, 202, 240) gives 0xF0CAA6. Nothing is masked: each part
// must lie in 0 to 255.
constexpr TColor Rgb(int pRed, int pGreen, int pBlue) {
  return static_cast<TColor>(static_cast<uint32_t>(pRed) | (static_cast<uint32_t>(pGreen) << 8) |
                             (static_cast<uint32_t>(pBlue) << 16));
}

/// The state of one field's mapping.
struct TColorMapping {
  TSyntaxPieceScanner Scanner;
  // Turns null when the widget is destroyed, so a mapping that outlives its field holds no
  // dangling pointer.
  QPointer<const QWidget> TemplateCanvas;
  TStyledPieces Pieces;

  explicit TColorMapping(std::shared_ptr<ILexerGrammar> pGrammar, const QWidget* pCanvas)
      : Scanner(std::move(pGrammar)), TemplateCanvas(pCanvas) {}

  const TStyledPieces& Map(std::string_view pText) {
    Pieces.clear();
    if (pText.empty())
      return Pieces;
    const TCustomStyleSettings base = TCanvasStyle::Create(TemplateCanvas.data());
    // On the dark style the dark green and blue of keywords and conjunctions
    // would vanish into the window colour; they are lightened there.
    const bool dark = TColorHelper::IsDark(ResolveSystemColor(clWindow));
    // Each channel is raised by its own amount: (0, 128, 0) becomes (90, 200, 90), and the
    // conjunctions' (50, 112, 187) becomes (110, 172, 237).
    const TColor property =
        dark ? TColorHelper::IncreaseRgbValues(TDSMSyntaxColorizing::GetPropertyColor(), 90, 72, 90)
             : TDSMSyntaxColorizing::GetPropertyColor();
    const TColor conjunction = dark ? TColorHelper::IncreaseRgbValues(
                                          TDSMSyntaxColorizing::GetConjunctionColor(), 60, 60, 50)
                                    : TDSMSyntaxColorizing::GetConjunctionColor();
    for (const TSyntaxPiece& piece : Scanner.Scan(pText)) {
      TStyledPiece styled{piece.Offset, piece.Length, base};
      TCustomStyleSettings& s = styled.Settings;
      // Clears the style copied from the canvas, so only conjunctions and brackets come out bold.
      s.FontStyle = {};
      s.BackGroundColor = clWindow;
      s.BackGroundColorSelected = TDSMSyntaxColorizing::GetSelectedBackgroundColor();
      switch (piece.Kind) {
      case TSyntaxPieceKind::Property:
        s.FontColor = property;
        break;
      case TSyntaxPieceKind::Operator:
        s.FontColor = TDSMSyntaxColorizing::GetOperatorColor();
        break;
      case TSyntaxPieceKind::Conjunction:
        s.FontColor = conjunction;
        s.FontStyle = TFontStyles{TFontStyle::fsBold};
        break;
      case TSyntaxPieceKind::Bracket:
        s.FontColor = TDSMSyntaxColorizing::GetBracketColor();
        s.FontStyle = TFontStyles{TFontStyle::fsBold};
        break;
      case TSyntaxPieceKind::Value:
      case TSyntaxPieceKind::Trailing:
        s.FontColor = clWindowText;
        break;
      }
      // Must follow the switch to replace the kind's colour; a misplaced bracket turns red but
      // stays bold.
      if (piece.Misplaced)
        s.FontColor = TDSMSyntaxColorizing::GetErrorColor();
      // Linux desktops have no high-contrast switch of their own; the
      // selected text keeps its token colour.
      s.FontColorSelected = s.FontColor;
      s.FontStyleSelected = s.FontStyle;
      Pieces.push_back(styled);
    }
    return Pieces;
  }
};

} // namespace

TColor TDSMSyntaxColorizing::GetPropertyColor() {
  return Rgb(0, 128, 0);
}
TColor TDSMSyntaxColorizing::GetOperatorColor() {
  return TColorHelper::IncreaseRgbValues(Rgb(128, 0, 0), 76, 76, 76);
}
TColor TDSMSyntaxColorizing::GetConjunctionColor() {
  return Rgb(50, 112, 187);
}
TColor TDSMSyntaxColorizing::GetBracketColor() {
  return Rgb(255, 0, 255);
}
TColor TDSMSyntaxColorizing::GetErrorColor() {
  return Rgb(255, 0, 0);
}
TColor TDSMSyntaxColorizing::GetSelectedBackgroundColor() {
  return Rgb(166, 202, 240);
}

TStringCustomStyleMappingFunction
TDSMSyntaxColorizing::GetColorMapping(std::shared_ptr<ILexerGrammar> pLexerGrammar,
                                      const QWidget* pTemplateCanvas) {
  // std::function needs a copyable target, and its copies must share one scanner and buffer, hence
  // the shared pointer.
  auto mapping = std::make_shared<TColorMapping>(std::move(pLexerGrammar), pTemplateCanvas);
  return [mapping](std::string_view pText) -> const TStyledPieces& { return mapping->Map(pText); };
}

} // namespace norvane
