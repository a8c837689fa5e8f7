// TVellSearchEdit: the program's single-line search field. An edit with a
// button at its right edge that shows a magnifying glass while the field is
// empty and a clear cross while it holds text. It turns typing into search
// requests (as-you-type after a quiet period, or on Enter) and a click on the
// clear button or Escape into a reset request; its owner answers both
// (OnInvokeSearch, OnReset) and does the searching and clearing itself.
//
// The quiet period runs on the user-interface clock (ui/Clock.h), so tests
// move time themselves. GUI thread only.
#pragma once

#include "shellui/ImageFromChar.h"

#include <QImage>
#include <QLineEdit>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QAction;

namespace norvane {

class IOneShotTimer;

/// The search request: the sender and the query text.
using TOnInvokeSearch = std::function<void(QObject* pSender, const std::string& pQuery)>;
/// A supplier of a glyph; U+0000 means "use the table's glyph".
using TGetSymbolFunction = std::function<char32_t()>;

/// The font the button glyphs are drawn from: a symbol font of the desktop
/// that holds the glyph table's characters.
std::string GetSymbolFontName();
/// The glyph of a table entry (0 magnifying glass, 1 clear) in the font
/// GetSymbolFontName names.
char32_t GetSymbolGlyph(int pEntry);

class TVellSearchEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit TVellSearchEdit(QWidget* pParent = nullptr);
  ~TVellSearchEdit() override;

  /// "TVellSearchEdit V12.2.0.930".
  static std::string Version() { return "TVellSearchEdit V12.2.0.930"; }

  bool QuickSearch() const { return fQuickSearch; }
  void SetQuickSearch(bool pValue) { fQuickSearch = pValue; }
  /// The quiet period in milliseconds before a quick search (default 250).
  unsigned QuickSearchDelay() const { return fQuickSearchDelay; }
  void SetQuickSearchDelay(unsigned pValue) { fQuickSearchDelay = pValue; }
  bool ShowButton() const;
  void SetShowButton(bool pValue);

  /// The text as UTF-8.
  std::string TextUtf8() const;

  /// The image list of the button. Images put here before the control is
  /// first shown are used as they are (indexes 0 glass, 1 clear, 2 hot,
  /// 3 pressed, fewer images sharing the last); otherwise the control draws
  /// its glyphs at its own height.
  std::vector<QImage>& Images() { return fImages; }
  /// The image indexes of the button's looks.
  int MagnifyingGlassImageIndex() const { return fMagnifyingGlassImageIndex; }
  int RevealImageIndex() const { return fRevealImageIndex; }
  int RevealImageIndexHot() const { return fRevealImageIndexHot; }
  int RevealImageIndexPressed() const { return fRevealImageIndexPressed; }
  /// The image index the button shows now (its normal look).
  int ButtonImageIndex() const { return fButtonImageIndex; }
  /// The button as an action of the edit (for clicks in tests and menus).
  QAction* Button() const { return fButton; }

  /// Rebuilds the button images at once (after a colour, font or size change).
  void Repaint();
  /// Empties the text (a text change like any other).
  void ClearText() { QLineEdit::clear(); }
  /// The reset request when the field holds text: OnReset, during which the
  /// text changes the button but start no search. The pending quick search,
  /// if any, is dropped.
  void ResetSearch();

  virtual char32_t GetButtonSymbol();
  virtual char32_t GetButtonClearSymbol();

  TOnInvokeSearch OnInvokeSearch;
  std::function<void(QObject* pSender)> OnReset;
  /// Raised for keys the edit passes on (not for Escape, nor for Enter
  /// while quick search is off).
  std::function<void(QKeyEvent* pEvent)> OnKeyDown;
  TGetSymbolFunction GetButtonSymbolFunction;
  TGetSymbolFunction GetButtonClearSymbolFunction;

protected:
  /// The text-change handler; descendants override it.
  virtual void Change();
  virtual void DoInvokeSearch(const std::string& pQuery);
  virtual void DoReset();

  void keyPressEvent(QKeyEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  void CreateWnd();
  void UpdateButtonImages();
  void SetButtonImages(int pNormal, int pHot, int pPressed, int pDisabled);
  void QuickSearchTimerFired();
  void StopQuickSearchTimer();

  int fMagnifyingGlassImageIndex = 0;
  int fRevealImageIndex = 0;
  int fRevealImageIndexHot = 0;
  int fRevealImageIndexPressed = 0;
  int fButtonImageIndex = -1;
  bool fQuickSearch = true;
  bool fUpdating = false;
  bool fFullRepaint = false;
  bool fImagesAssigned = false;
  bool fWindowCreated = false;
  unsigned fQuickSearchDelay = 250;
  std::vector<QImage> fImages;
  QAction* fButton = nullptr;
  std::unique_ptr<IOneShotTimer> fQuickSearchTimer;
};

} // namespace norvane
