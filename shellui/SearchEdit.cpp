#include "shellui/SearchEdit.h"

#include "shellui/detail/QtText.h"
#include "ui/Clock.h"
#include "ui/Style.h"

#include <QAction>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QStyle>
#include <array>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

namespace {

struct TGlyph {
  char32_t Symbol;   ///< in the desktop's symbol font of the modern look
  char32_t Fallback; ///< in the font every installation has
};
/// 0 magnifying glass, 1 clear.
constexpr std::array<TGlyph, 2> kGlyphs{{{U'\uE11A', U'\u2315'}, {U'\uE10A', U'\u2715'}}};

constexpr std::string_view kModernSymbolFont = "Segoe MDL2 Assets";
// fonts-dejavu-core: its monospaced face holds both fallback glyphs.
constexpr std::string_view kFallbackSymbolFont = "DejaVu Sans Mono";

bool HasModernSymbolFont() {
  return QFontDatabase::families().contains(ToQ(kModernSymbolFont));
}

} // namespace

std::string GetSymbolFontName() {
  return std::string(HasModernSymbolFont() ? kModernSymbolFont : kFallbackSymbolFont);
}

char32_t GetSymbolGlyph(int pEntry) {
  const TGlyph& glyph = kGlyphs.at(static_cast<size_t>(pEntry));
  return HasModernSymbolFont() ? glyph.Symbol : glyph.Fallback;
}

TVellSearchEdit::TVellSearchEdit(QWidget* pParent) : QLineEdit(pParent) {
  resize(ScaleToControlDpi(this, 200), sizeHint().height());
  fButton = addAction(QIcon(), QLineEdit::TrailingPosition);
  connect(fButton, &QAction::triggered, this, [this] { ResetSearch(); });
  connect(this, &QLineEdit::textChanged, this, [this] { Change(); });
  fQuickSearchTimer = UiClock().CreateTimer([this] { QuickSearchTimerFired(); });
}

TVellSearchEdit::~TVellSearchEdit() = default;

bool TVellSearchEdit::ShowButton() const {
  return fButton->isVisible();
}

void TVellSearchEdit::SetShowButton(bool pValue) {
  fButton->setVisible(pValue);
}

std::string TVellSearchEdit::TextUtf8() const {
  return FromQ(text());
}

char32_t TVellSearchEdit::GetButtonSymbol() {
  if (GetButtonSymbolFunction)
    if (const char32_t symbol = GetButtonSymbolFunction(); symbol != 0)
      return symbol;
  return GetSymbolGlyph(0);
}

char32_t TVellSearchEdit::GetButtonClearSymbol() {
  if (GetButtonClearSymbolFunction)
    if (const char32_t symbol = GetButtonClearSymbolFunction(); symbol != 0)
      return symbol;
  return GetSymbolGlyph(1);
}

void TVellSearchEdit::DoInvokeSearch(const std::string& pQuery) {
  if (OnInvokeSearch)
    OnInvokeSearch(this, pQuery);
}

void TVellSearchEdit::DoReset() {
  if (OnReset)
    OnReset(this);
}

void TVellSearchEdit::StopQuickSearchTimer() {
  fQuickSearchTimer->Stop();
}

void TVellSearchEdit::SetButtonImages(int pNormal, int pHot, int pPressed, int pDisabled) {
  fButtonImageIndex = pNormal;
  QIcon icon;
  auto add = [&](int pIndex, QIcon::Mode pMode) {
    if (pIndex >= 0 && pIndex < static_cast<int>(fImages.size()) && !fImages[pIndex].isNull())
      icon.addPixmap(QPixmap::fromImage(fImages[static_cast<size_t>(pIndex)]), pMode);
  };
  add(pNormal, QIcon::Normal);
  add(pHot, QIcon::Active);
  add(pPressed, QIcon::Selected);
  add(pDisabled, QIcon::Disabled);
  fButton->setIcon(icon);
}

void TVellSearchEdit::Change() {
  if (!text().isEmpty()) {
    if (fButtonImageIndex != fRevealImageIndex)
      SetButtonImages(fRevealImageIndex, fRevealImageIndexHot, fRevealImageIndexPressed,
                      fRevealImageIndex);
    // Starting the timer again replaces the pending time: the search comes
    // one quiet period after the last keystroke.
    if (fQuickSearch && !fUpdating)
      fQuickSearchTimer->Start(static_cast<int>(fQuickSearchDelay));
    return;
  }
  SetButtonImages(fMagnifyingGlassImageIndex, fMagnifyingGlassImageIndex,
                  fMagnifyingGlassImageIndex, fMagnifyingGlassImageIndex);
  if (!fUpdating) {
    // The empty search runs now; a quick search still pending would run it
    // a second time (or with a text that is gone).
    StopQuickSearchTimer();
    DoInvokeSearch({});
  }
}

void TVellSearchEdit::QuickSearchTimerFired() {
  StopQuickSearchTimer();
  DoInvokeSearch(TextUtf8());
}

void TVellSearchEdit::ResetSearch() {
  if (text().isEmpty())
    return;
  // A reset takes the place of whatever search was still to come.
  StopQuickSearchTimer();
  fUpdating = true;
  try {
    DoReset();
  } catch (...) {
    fUpdating = false;
    throw;
  }
  fUpdating = false;
}

void TVellSearchEdit::keyPressEvent(QKeyEvent* pEvent) {
  const int key = pEvent->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !fQuickSearch) {
    StopQuickSearchTimer();
    DoInvokeSearch(TextUtf8());
    pEvent->accept();
    return;
  }
  if (key == Qt::Key_Escape) {
    ResetSearch();
    pEvent->accept();
    return;
  }
  if (OnKeyDown)
    OnKeyDown(pEvent);
  QLineEdit::keyPressEvent(pEvent);
}

void TVellSearchEdit::CreateWnd() {
  if (fWindowCreated)
    fImages.clear(); // a new window draws its images again
  else
    fImagesAssigned = !fImages.empty();
  fWindowCreated = true;
  fFullRepaint = true;
}

void TVellSearchEdit::showEvent(QShowEvent* pEvent) {
  if (!fWindowCreated)
    CreateWnd();
  QLineEdit::showEvent(pEvent);
}

void TVellSearchEdit::changeEvent(QEvent* pEvent) {
  QLineEdit::changeEvent(pEvent);
  if (pEvent->type() == QEvent::PaletteChange || pEvent->type() == QEvent::FontChange ||
      pEvent->type() == QEvent::StyleChange)
    fFullRepaint = true;
}

void TVellSearchEdit::resizeEvent(QResizeEvent* pEvent) {
  QLineEdit::resizeEvent(pEvent);
  fFullRepaint = true; // the glyphs are drawn at the control's height
}

void TVellSearchEdit::paintEvent(QPaintEvent* pEvent) {
  QLineEdit::paintEvent(pEvent);
  UpdateButtonImages();
}

void TVellSearchEdit::Repaint() {
  if (!fWindowCreated)
    CreateWnd();
  fFullRepaint = true;
  update();
  UpdateButtonImages();
}

void TVellSearchEdit::UpdateButtonImages() {
  if (!fFullRepaint)
    return;
  if (fImagesAssigned) {
    const int last = static_cast<int>(fImages.size()) - 1;
    fMagnifyingGlassImageIndex = 0;
    fRevealImageIndex = std::min(last, 1);
    fRevealImageIndexHot = std::min(last, 2);
    fRevealImageIndexPressed = std::min(last, 3);
    return;
  }
  fImages.clear();
  const QColor background = palette().color(QPalette::Base);
  // The glyph fills the field's height less its frame.
  const int frame =
      hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
  const int size = std::max(height() - 2 * frame, ScaleToControlDpi(this, 12));
  TVellImageFromChar bitmap(this);
  bitmap.SetSize(size, size);
  bitmap.ColorBackground = FromQColor(background);
  bitmap.Font().setFamily(ToQ(GetSymbolFontName()));
  bitmap.Font().setPixelSize(std::max(size - ScaleToControlDpi(this, 8), 6));
  if (!HasModernSymbolFont()) {
    // The fallback font draws these signs small inside its em box: the font
    // grows until the larger glyph's ink fills about two thirds of the image.
    const QFontMetrics metrics(bitmap.Font());
    int ink = 1;
    for (char32_t symbol : {GetButtonSymbol(), GetButtonClearSymbol()}) {
      const QRect bounds = metrics.tightBoundingRect(QString::fromUcs4(&symbol, 1));
      ink = std::max({ink, bounds.width(), bounds.height()});
    }
    bitmap.Font().setPixelSize(std::max(bitmap.Font().pixelSize() * size * 3 / (4 * ink), 6));
  }
  // The glyph stands on the field itself.
  bitmap.BrushStyle = Qt::NoBrush;
  auto draw = [&](char32_t pSymbol, TVellImageFromCharState pState) {
    if (HasModernSymbolFont())
      bitmap.Paint(pSymbol, pState);
    else {
      // The fallback glyphs are centred by their ink, not by their em box.
      const QFontMetrics metrics(bitmap.Font());
      const QRect ink = metrics.tightBoundingRect(QString::fromUcs4(&pSymbol, 1));
      const int left = (size - ink.width()) / 2 - ink.x();
      const int top = (size - ink.height()) / 2 - metrics.ascent() - ink.y();
      bitmap.Paint(pSymbol, pState, top == 0 && left == 0 ? 1 : top, left);
    }
    fImages.push_back(bitmap.Image().copy());
    bitmap.Clear();
    return static_cast<int>(fImages.size()) - 1;
  };
  fMagnifyingGlassImageIndex = draw(GetButtonSymbol(), TVellImageFromCharState::bsNormal);
  fRevealImageIndex = draw(GetButtonClearSymbol(), TVellImageFromCharState::bsNormal);
  fRevealImageIndexPressed = draw(GetButtonClearSymbol(), TVellImageFromCharState::bsPressed);
  fRevealImageIndexHot = draw(GetButtonClearSymbol(), TVellImageFromCharState::bsHot);
  fUpdating = true;
  fButtonImageIndex = -1; // the images are new: set them again
  Change();
  fUpdating = false;
  fFullRepaint = false;
}

} // namespace norvane
