// The single-line edit of the search field and the content field: the
// search edit (magnifier and clear button, quick search) whose text is drawn
// in styled pieces from a mapping function. The pieces become formats of the
// edit's own text layout, so caret, selection, scrolling and mouse hits use
// the same (bold included) glyph widths as the painted text.
#pragma once

#include "searchui/CustomStyle.h"
#include "shellui/SearchEdit.h"

#include <QList>
#include <QTextLayout>
#include <functional>
#include <utility>

namespace norvane {

class TVellCustomStyleSearchEdit : public TVellSearchEdit {
  Q_OBJECT

public:
  explicit TVellCustomStyleSearchEdit(QWidget* pParent = nullptr);
  ~TVellCustomStyleSearchEdit() override;

  /// The mapping; reading it while none is set installs the default one.
  const TStringCustomStyleMappingFunction& CustomStyleMapping();
  /// Replaces the mapping and restyles the text.
  void SetCustomStyleMapping(TStringCustomStyleMappingFunction pMapping);
  /// The hint stays visible while the edit has the focus. Default false.
  bool TextHintShowFocused() const { return fTextHintShowFocused; }
  void SetTextHintShowFocused(bool pValue);
  /// A click after entering by other means than Tab selects the whole
  /// text (Tab selects it at once). Default true.
  bool AutoSelect() const { return fAutoSelect; }
  void SetAutoSelect(bool pValue) { fAutoSelect = pValue; }
  /// The hint (the edit's placeholder).
  void SetTextHint(const QString& pHint);
  QString TextHint() const { return fTextHint; }

  /// After every change of the text, after the base's handling.
  std::function<void(QObject* pSender)> OnTextChange;

  /// The formats the text is drawn with now (UTF-16 ranges): what tests see
  /// of the colouring. The selection is drawn over them in the palette's
  /// highlight colours.
  const QList<QTextLayout::FormatRange>& CurrentFormats() const { return fFormats; }
  /// The part of the text [pFrom, pTo) whose formats the layout holds: what
  /// the edit shows and a margin on both sides.
  std::pair<int, int> StyledRange() const { return {fStyledFrom, fStyledTo}; }
  /// Maps the text again and hands the formats to the layout.
  void Restyle();

protected:
  void Change() override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void inputMethodEvent(QInputMethodEvent* pEvent) override;

private:
  void UpdateHint();
  void ApplyFormats();
  /// A range of UTF-16 positions that holds what the edit shows now.
  void VisibleRange(int& pFrom, int& pTo);
  /// Formats the newly shown part when the text scrolled past the styled one.
  void CursorMoved();

  /// Characters styled on each side beyond what the edit shows.
  static constexpr int cStyledMargin = 400;

  TStringCustomStyleMappingFunction fCustomStyleMapping;
  QList<QTextLayout::FormatRange> fFormats;
  QString fTextHint;
  bool fTextHintShowFocused = false;
  bool fAutoSelect = true;
  bool fHasNewFocus = false;
  bool fApplying = false;
  /// An input method is composing text (its preedit shows): the edit draws
  /// that as the input method asks, and the colours wait for the commit.
  bool fComposing = false;
  /// The part of the text whose formats the layout holds.
  int fStyledFrom = 0;
  int fStyledTo = 0;
};

} // namespace norvane
