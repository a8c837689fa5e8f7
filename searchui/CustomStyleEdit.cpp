#include "searchui/CustomStyleEdit.h"

#include "ui/Style.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QTextCharFormat>
#include <vector>

namespace norvane {

TVellCustomStyleSearchEdit::TVellCustomStyleSearchEdit(QWidget* pParent)
    : TVellSearchEdit(pParent) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::PlaceholderText,
                   ToQColor(TCustomStyleSettings::Create().FontColorTextHint));
  setPalette(palette);
  connect(this, &QLineEdit::cursorPositionChanged, this, [this] { CursorMoved(); });
}

TVellCustomStyleSearchEdit::~TVellCustomStyleSearchEdit() = default;

const TStringCustomStyleMappingFunction& TVellCustomStyleSearchEdit::CustomStyleMapping() {
  if (!fCustomStyleMapping)
    fCustomStyleMapping = GetDefaultCustomStyleMapping();
  return fCustomStyleMapping;
}

void TVellCustomStyleSearchEdit::SetCustomStyleMapping(TStringCustomStyleMappingFunction pMapping) {
  fCustomStyleMapping = std::move(pMapping);
  Restyle();
}

void TVellCustomStyleSearchEdit::SetTextHintShowFocused(bool pValue) {
  fTextHintShowFocused = pValue;
  UpdateHint();
}

void TVellCustomStyleSearchEdit::SetTextHint(const QString& pHint) {
  fTextHint = pHint;
  UpdateHint();
}

void TVellCustomStyleSearchEdit::UpdateHint() {
  bool visible = fTextHintShowFocused || !hasFocus();
  setPlaceholderText(visible ? fTextHint : QString());
}

void TVellCustomStyleSearchEdit::Change() {
  TVellSearchEdit::Change();
  Restyle();
  if (OnTextChange)
    OnTextChange(this);
}

namespace {

QTextCharFormat FormatOf(TColor pFont, TFontStyles pStyle, TColor pBack) {
  QTextCharFormat format;
  format.setForeground(ToQColor(pFont));
  format.setBackground(ToQColor(pBack));
  if (pStyle.Contains(TFontStyle::fsBold))
    format.setFontWeight(QFont::Bold);
  format.setFontItalic(pStyle.Contains(TFontStyle::fsItalic));
  format.setFontUnderline(pStyle.Contains(TFontStyle::fsUnderline));
  format.setFontStrikeOut(pStyle.Contains(TFontStyle::fsStrikeOut));
  return format;
}

/// The UTF-16 length of UTF-8 text, without a conversion.
int Utf16Length(std::string_view pText) {
  int length = 0;
  for (size_t i = 0; i < pText.size(); ++i) {
    auto c = static_cast<unsigned char>(pText[i]);
    if ((c & 0xC0) == 0x80)
      continue;
    length += c >= 0xF0 ? 2 : 1;
  }
  return length;
}

} // namespace

void TVellCustomStyleSearchEdit::Restyle() {
  fFormats.clear();
  const std::string text = TextUtf8();
  // A query has a handful of distinct looks: one shared format each.
  struct TCachedFormat {
    TColor Font, Back;
    TFontStyles Style;
    QTextCharFormat Format;
  };
  std::vector<TCachedFormat> cache;
  auto formatOf = [&](const TCustomStyleSettings& pSettings) -> const QTextCharFormat& {
    for (const TCachedFormat& entry : cache) {
      if (entry.Font == pSettings.FontColor && entry.Back == pSettings.BackGroundColor &&
          entry.Style == pSettings.FontStyle)
        return entry.Format;
    }
    cache.push_back(
        {pSettings.FontColor, pSettings.BackGroundColor, pSettings.FontStyle,
         FormatOf(pSettings.FontColor, pSettings.FontStyle, pSettings.BackGroundColor)});
    return cache.back().Format;
  };
  if (!text.empty()) {
    const TStyledPieces& pieces = CustomStyleMapping()(text);
    int position = 0;
    size_t byte = 0;
    for (const TStyledPiece& piece : pieces) {
      if (piece.Offset > byte && piece.Offset <= text.size()) {
        position += Utf16Length(std::string_view(text).substr(byte, piece.Offset - byte));
        byte = piece.Offset;
      }
      if (piece.Offset != byte || byte >= text.size())
        continue;
      size_t length = std::min(piece.Length, text.size() - byte);
      int units = Utf16Length(std::string_view(text).substr(byte, length));
      const TCustomStyleSettings& s = piece.Settings;
      if (units > 0) {
        QTextLayout::FormatRange range;
        range.start = position;
        range.length = units;
        range.format = formatOf(s);
        fFormats.push_back(range);
      }
      position += units;
      byte += length;
    }
  }
  ApplyFormats();
}

void TVellCustomStyleSearchEdit::ApplyFormats() {
  // The formats reach the layout as an input-method event, which would end
  // the display of a composition under way.
  if (fApplying || fComposing || isReadOnly())
    return;
  fApplying = true;
  // The line edit keeps input-method formats on its layout; positions are
  // relative to the cursor.
  // Only the part around what the edit shows gets formats: the layout
  // shapes every format range of the whole text on each change, and a pasted
  // text of thousands of tokens would make every keystroke slow.
  VisibleRange(fStyledFrom, fStyledTo);
  fStyledFrom = std::max(0, fStyledFrom - cStyledMargin);
  fStyledTo += cStyledMargin;
  QList<QInputMethodEvent::Attribute> attributes;
  const int cursor = cursorPosition();
  for (const QTextLayout::FormatRange& range : fFormats) {
    if (range.start + range.length <= fStyledFrom || range.start >= fStyledTo)
      continue;
    attributes.append(QInputMethodEvent::Attribute(
        QInputMethodEvent::TextFormat, range.start - cursor, range.length, range.format));
  }
  QInputMethodEvent event(QString(), attributes);
  QCoreApplication::sendEvent(this, &event);
  fApplying = false;
}

void TVellCustomStyleSearchEdit::VisibleRange(int& pFrom, int& pTo) {
  // The edit keeps the cursor in view, and no character is narrower than a
  // pixel: what it shows lies within its width on either side of the cursor.
  const int cursor = cursorPosition();
  const int width = std::max(1, contentsRect().width());
  pFrom = std::max(0, cursor - width);
  pTo = cursor + width;
}

void TVellCustomStyleSearchEdit::CursorMoved() {
  if (fApplying || fFormats.isEmpty())
    return;
  int from = 0, to = 0;
  VisibleRange(from, to);
  if ((from < fStyledFrom && fStyledFrom > 0) || to > fStyledTo)
    ApplyFormats();
}

void TVellCustomStyleSearchEdit::focusInEvent(QFocusEvent* pEvent) {
  TVellSearchEdit::focusInEvent(pEvent);
  // Tab selects everything at once (the line edit does that); any other way
  // in leaves it to the next click.
  fHasNewFocus =
      pEvent->reason() != Qt::TabFocusReason && pEvent->reason() != Qt::BacktabFocusReason;
  UpdateHint();
  Restyle();
}

void TVellCustomStyleSearchEdit::focusOutEvent(QFocusEvent* pEvent) {
  TVellSearchEdit::focusOutEvent(pEvent);
  UpdateHint();
  Restyle();
}

void TVellCustomStyleSearchEdit::mouseReleaseEvent(QMouseEvent* pEvent) {
  TVellSearchEdit::mouseReleaseEvent(pEvent);
  if (fHasNewFocus && fAutoSelect) {
    selectAll();
    fHasNewFocus = false;
  }
}

void TVellCustomStyleSearchEdit::inputMethodEvent(QInputMethodEvent* pEvent) {
  if (!fApplying) {
    const bool wasComposing = fComposing;
    const QString before = text();
    fComposing = !pEvent->preeditString().isEmpty();
    TVellSearchEdit::inputMethodEvent(pEvent);
    // A committed composition changed the text, which restyles it; one
    // given up gets the colours back here.
    if (wasComposing && !fComposing && text() == before)
      Restyle();
    return;
  }
  TVellSearchEdit::inputMethodEvent(pEvent);
}

void TVellCustomStyleSearchEdit::changeEvent(QEvent* pEvent) {
  TVellSearchEdit::changeEvent(pEvent);
  // Colours with system colours follow the palette of the style in force.
  if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::FontChange ||
      pEvent->type() == QEvent::StyleChange) {
    if (!fApplying)
      Restyle();
  }
}

} // namespace norvane
