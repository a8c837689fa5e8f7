/*
 * Joins a line edit and a square browse button into one path field that reports through optional
 * callbacks. The edit's text is the path itself: typing, SetPath and a dialog's result all change
 * it there, and textChanged passes the change on to OnChange. BrowseButtonClick picks the folder
 * or file dialog by fFolderMode, which also selects the completion model and the check in
 * IsValidPath. An event filter on both children turns their key, mouse, focus and menu events into
 * the control's callbacks before the children handle them.
 */
#include "shellui/PathEdit.h"

#include "foundation/Exceptions.h"
#include "foundation/FileMask.h"
#include "foundation/PathRules.h"
#include "shell/PathList.h"
#include "shell/SelectionList.h"
#include "shell/SystemImageList.h"
#include "shell/VistrelControlHelper.h"
#include "shellui/Dialogs.h"
#include "shellui/ImageFromImageList.h"
#include "shellui/detail/CompletionModels.h"
#include "shellui/detail/QtText.h"
#include "ui/Style.h"

#include <QCompleter>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>

namespace norvane {

using shellui_detail::FromQ;
using shellui_detail::ToQ;

namespace {

/// The name after the path's last separator (its own separators: "/" in a
/// native path).
std::string_view FileNamePart(std::string_view pPath) {
  // Walks back from the end, so "/d/a.txt" gives "a.txt", "/d/" gives an empty name and a text
  // without a separator is returned whole. The result is a view into pPath and must not outlive
  // it.
  for (size_t i = pPath.size(); i > 0; --i)
    if (IsDelimiterIn(pPath, pPath[i - 1]))
      return pPath.substr(i);
  return pPath;
}

/// The folder part of a path, with its last separator; empty without one.
std::string FolderPart(std::string_view pPath) {
  // What is left after cutting the name off the end: "/d/a.txt" gives "/d/", and "a.txt" gives an
  // empty string.
  const std::string_view name = FileNamePart(pPath);
  return std::string(pPath.substr(0, pPath.size() - name.size()));
}

} // namespace

std::vector<std::pair<std::string, std::string>> FileFilterTypes(std::string_view pFileFilter) {
  const std::vector<std::string> parts = TVellPathList::SplitPathByDelimiter(pFileFilter, "|");
  std::vector<std::pair<std::string, std::string>> types;
  // Takes the parts in pairs: "Text|*.txt|Logs" gives (Text, *.txt) at i = 0 and (Logs, Logs) at i
  // = 2, where no fourth part exists.
  for (size_t i = 0; i < parts.size(); i += 2)
    types.emplace_back(parts[i], i + 1 < parts.size() ? parts[i + 1] : parts[i]);
  return types;
}

TVellPathEdit::TVellPathEdit(QWidget* pParent) : QWidget(pParent) {
  fEdit = new QLineEdit(this);
  fEdit->setFrame(true);
  fButton = new QToolButton(this);
  fButton->setFocusPolicy(Qt::TabFocus);
  fButton->setAutoRaise(false);
  // eventFilter sees the children's input through this registration. The default menu policy makes
  // a right click arrive there as a ContextMenu event.
  for (QWidget* child : {static_cast<QWidget*>(fEdit), static_cast<QWidget*>(fButton)}) {
    child->installEventFilter(this);
    child->setContextMenuPolicy(Qt::DefaultContextMenu);
  }
  setFocusProxy(fEdit);
  // The callback is tested when the signal arrives, not here, so an owner can set or replace
  // OnChange after construction.
  connect(fEdit, &QLineEdit::textChanged, this, [this] {
    if (OnChange)
      OnChange(this);
  });
  connect(fButton, &QToolButton::clicked, this, [this] { BrowseButtonClick(); });

  // The completer has to exist before ApplyAutoComplete, which gives it its model.
  fCompleter = new QCompleter(this);
  fCompleter->setCompletionMode(QCompleter::PopupCompletion);
  fEdit->setCompleter(fCompleter);
  ApplyAutoComplete();

  // fShowImage is already true; the call is made because the setter also draws the button's icon.
  SetShowImage(true);
  ApplyFieldColour();
  resize(ScaleToControlDpi(this, 200), sizeHint().height());
}

TVellPathEdit::~TVellPathEdit() = default;

std::string TVellPathEdit::Path() const {
  return FromQ(fEdit->text());
}

void TVellPathEdit::SetPath(std::string_view pValue) {
  // Letter case counts: on a native file system "/d/A" and "/d/a" are two
  // paths, so a corrected destination must be applied.
  if (pValue == Path())
    return;
  // setText emits textChanged, so OnChange runs inside this call, before the tooltip is brought up
  // to date.
  fEdit->setText(ToQ(pValue));
  ApplyHint();
}

void TVellPathEdit::SetHint(std::string_view pValue) {
  fHint = std::string(pValue);
  ApplyHint();
}

void TVellPathEdit::ApplyHint() {
  const int width = QFontMetrics(fEdit->font()).horizontalAdvance(fEdit->text());
  // A text 250 pixels wide in an edit of 200 becomes the tooltip itself; one of 150 leaves the
  // owner's hint in place.
  setToolTip(width > fEdit->width() ? fEdit->text() : ToQ(fHint));
}

void TVellPathEdit::SetFolderMode(bool pValue) {
  if (pValue == fFolderMode)
    return;
  // The mode must be stored first, because ApplyAutoComplete reads it to choose the completion
  // model.
  fFolderMode = pValue;
  ApplyAutoComplete();
}

void TVellPathEdit::ApplyAutoComplete() {
  TVellShellAutoCompleteOptions options{TVellShellAutoCompleteOption::acoFileSystem};
  if (fFolderMode)
    options.Include(TVellShellAutoCompleteOption::acoFolderOnly);
  const uint32_t flags = TShellControlHelper::AutoCompleteFlags(options);
  // 0x20: folders only; otherwise files and folders.
  fCompletionModel = shellui_detail::PathCompletionModel((flags & 0x20u) != 0);
  fCompleter->setModel(fCompletionModel);
}

void TVellPathEdit::SetShowImage(bool pValue) {
  fShowImage = pValue;
  UpdateButtonImage();
}

void TVellPathEdit::UpdateButtonImage() {
  if (!fShowImage) {
    fButton->setIcon(QIcon());
    fButton->setText(QStringLiteral("..."));
    return;
  }
  fButton->setText(QString());
  // The icon is 16 pixels at 96 DPI, so 144 DPI gives 16 * 144 / 96 = 24.
  const int size = RoundHalfEven(16.0 * LogicalDpi(this) / 96.0);
  TVellSystemImages images(TVellSystemImageList::GetInstance(size));
  const QImage folder = images.Image(TVellSystemImageList::GetFolderIconNumber(false));
  QIcon icon;
  // The same picture is registered for the disabled state; otherwise Qt would derive a greyed one.
  if (!folder.isNull()) {
    icon.addPixmap(QPixmap::fromImage(folder), QIcon::Normal);
    icon.addPixmap(QPixmap::fromImage(folder), QIcon::Disabled);
  }
  fButton->setIcon(icon);
  fButton->setIconSize(QSize(size, size));
}

void TVellPathEdit::SetOpenDialogButtonEnabled(bool pValue) {
  fOpenDialogButtonEnabled = pValue;
  fButton->setEnabled(pValue);
}

void TVellPathEdit::SetUseSystemFont(bool pValue) {
  // The system font is applied once, at this call. Turning the flag off leaves the current font as
  // it is.
  fUseSystemFont = pValue;
  if (pValue)
    setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

void TVellPathEdit::SetPopupMenu(QMenu* pValue) {
  fPopupMenu = pValue;
}

void TVellPathEdit::SetPopupMenuButton(QMenu* pValue) {
  fPopupMenuButton = pValue;
}

QColor TVellPathEdit::Color() const {
  // Until SetColor is called, the colour comes from the palette at each call and so follows a
  // change of theme.
  return fColor ? *fColor : palette().color(QPalette::Base);
}

void TVellPathEdit::SetColor(const QColor& pValue) {
  fColor = pValue;
  ApplyFieldColour();
}

void TVellPathEdit::ApplyFieldColour() {
  // Works on a copy of the edit's palette, so the roles other than Base keep their values. The new
  // palette goes to the child, so this control's own PaletteChange handling is not started again.
  QPalette palette = fEdit->palette();
  // A disabled field takes the button face, as the program's edits do.
  palette.setColor(QPalette::Base, isEnabled() ? Color() : this->palette().color(QPalette::Button));
  fEdit->setPalette(palette);
}

bool TVellPathEdit::IsValidPath() const {
  const std::string path = Path();
  return fFolderMode ? TVellSelectionList::IsFolder(path) : TVellSelectionList::IsFile(path);
}

bool TVellPathEdit::CheckFilter() const {
  const std::string path = Path();
  if (path.empty())
    return false;
  // The masks see the name alone, never the folder. For "/d/a.log" and the filter
  // "Text|*.txt|Logs|*.log" the first mask fails, the second fits, and one match is enough.
  const std::string_view name = FileNamePart(path);
  if (name.empty())
    return fFolderMode;
  if (FileFilter.empty())
    return true;
  for (const auto& [caption, masks] : FileFilterTypes(FileFilter))
    if (MatchesFileMask(name, masks))
      return true;
  return false;
}

void TVellPathEdit::SetFocus() {
  fEdit->setFocus();
}

std::unique_ptr<QFileDialog> TVellPathEdit::CreateFileDialog() {
  // The dialog has both a Qt parent and an owning pointer, so the caller must release it before
  // the window is destroyed.
  auto dialog = std::make_unique<QFileDialog>(window());
  // Our own dialog (not the desktop's), so that it looks the same everywhere
  // and can be checked; the process's folder never changes.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setOption(QFileDialog::HideNameFilterDetails, true);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  QStringList filters;
  // Qt expects the patterns in the last parentheses, separated by spaces: ("Text", "*.txt; *.log")
  // becomes "Text (*.txt *.log)". simplified() removes the double space that a blank after the
  // semicolon leaves.
  for (const auto& [caption, masks] : FileFilterTypes(FileFilter)) {
    QString patterns = ToQ(masks);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << ToQ(caption) + QStringLiteral(" (") + patterns.simplified() + QLatin1Char(')');
  }
  if (!filters.isEmpty())
    dialog->setNameFilters(filters);
  const std::string path = Path();
  // "/d/a.txt" opens in "/d/". A bare "a.txt" has no folder part, so the dialog keeps its default
  // folder; InitialDialogPath counts only while the text is empty.
  const std::string folder = path.empty() ? InitialDialogPath : FolderPart(path);
  if (!folder.empty())
    dialog->setDirectory(ToQ(folder));
  if (!DefaultExt.empty())
    dialog->setDefaultSuffix(ToQ(DefaultExt));
  if (!DialogTitle.empty())
    dialog->setWindowTitle(ToQ(DialogTitle));
  if (!DialogButtonCaption.empty())
    dialog->setLabelText(QFileDialog::Accept, ToQ(DialogButtonCaption));
  return dialog;
}

std::optional<std::string> TVellPathEdit::ExecuteFileDialog(QFileDialog& pDialog) {
  // Tested before exec(), which would otherwise wait for a user.
  if (TProcessState::NoGui())
    return std::nullopt;
  if (pDialog.exec() != QDialog::Accepted || pDialog.selectedFiles().isEmpty())
    return std::nullopt;
  return FromQ(pDialog.selectedFiles().constFirst());
}

std::optional<std::string> TVellPathEdit::ExecuteFolderDialog(TVellBrowseForFolder& pDialog) {
  if (!pDialog.Execute(window()))
    return std::nullopt;
  return pDialog.Path();
}

void TVellPathEdit::BrowseButtonClick() {
  // Both callbacks run before the mode, the path and the titles are read, so whatever they change
  // already applies to this click. Without an OnButtonClick handler the dialog opens.
  if (OnClick)
    OnClick(this);
  bool allowOpen = true;
  if (OnButtonClick)
    OnButtonClick(this, allowOpen);
  if (!allowOpen)
    return;
  std::optional<std::string> chosen;
  if (fFolderMode) {
    TVellBrowseForFolder dialog(this);
    const std::string path = Path();
    // The folder dialog gets the whole text, since in this mode the last part is itself a folder.
    dialog.SetPath(path.empty() ? InitialDialogPath : path);
    dialog.DialogButtonCaption = DialogButtonCaption;
    dialog.Title = DialogTitle;
    dialog.SetOptions({TVellBrowseFlag::bfNewDialogStyle, TVellBrowseFlag::bfFileSystemOnly,
                       TVellBrowseFlag::bfEditBox});
    chosen = ExecuteFolderDialog(dialog);
  } else {
    std::unique_ptr<QFileDialog> dialog = CreateFileDialog();
    chosen = ExecuteFileDialog(*dialog);
  }
  // A cancelled dialog leaves the text alone, and SetPath ignores a choice equal to it, so
  // OnChange fires only for a real change.
  if (chosen)
    SetPath(*chosen);
}

QSize TVellPathEdit::sizeHint() const {
  // The button is as wide as the control is high, hence the height is added to the width.
  const int height = std::max(fEdit->sizeHint().height(), ScaleToControlDpi(this, 20));
  return {fEdit->sizeHint().width() + height, height};
}

QSize TVellPathEdit::minimumSizeHint() const {
  const int height = sizeHint().height();
  return {height * 3, height};
}

void TVellPathEdit::LayoutChildren() {
  const int height = this->height();
  // At 200 by 22 the button starts at 178 and the edit is 177 wide, leaving a gap of one pixel. If
  // the control is narrower than it is high, buttonLeft is negative and the edit's width is held
  // at 0.
  const int buttonLeft = width() - height;
  fButton->setGeometry(buttonLeft, 0, height, height);
  fEdit->setGeometry(0, 0, std::max(0, buttonLeft - 1), height);
}

void TVellPathEdit::resizeEvent(QResizeEvent* pEvent) {
  QWidget::resizeEvent(pEvent);
  LayoutChildren();
}

void TVellPathEdit::changeEvent(QEvent* pEvent) {
  QWidget::changeEvent(pEvent);
  switch (pEvent->type()) {
  case QEvent::EnabledChange:
    // Both conditions count, so enabling the control again does not revive a button that the owner
    // switched off.
    fButton->setEnabled(isEnabled() && fOpenDialogButtonEnabled);
    ApplyFieldColour();
    break;
  case QEvent::FontChange:
    fEdit->setFont(font());
    LayoutChildren();
    break;
  case QEvent::PaletteChange:
    // Both the field colour and the button image are set up once and kept, so a new palette
    // requires them to be renewed.
    ApplyFieldColour();
    UpdateButtonImage();
    break;
  default:
    break;
  }
}

bool TVellPathEdit::eventFilter(QObject* pWatched, QEvent* pEvent) {
  // Returning true from this method stops an event; leaving the switch passes it to the base class
  // and then to the child.
  if (pWatched != fEdit && pWatched != fButton)
    return QWidget::eventFilter(pWatched, pEvent);
  switch (pEvent->type()) {
  case QEvent::KeyPress: {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    int code = key->key();
    // The callback works on a copy of the key code. Zero stops the event, which also skips
    // OnKeyPress; another value does not alter the key that the child receives.
    if (OnKeyDown) {
      OnKeyDown(this, code, key->modifiers());
      if (code == 0)
        return true;
    }
    if (OnKeyPress && !key->text().isEmpty()) {
      // Converting to UCS-4 joins a surrogate pair, so a character outside the basic plane reaches
      // the handler as one value.
      char32_t character = key->text().toUcs4().value(0);
      OnKeyPress(this, character);
      if (character == 0)
        return true;
    }
    break;
  }
  case QEvent::KeyRelease: {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    int code = key->key();
    if (OnKeyUp) {
      OnKeyUp(this, code, key->modifiers());
      if (code == 0)
        return true;
    }
    break;
  }
  case QEvent::FocusIn:
    if (OnEnter)
      OnEnter(this);
    break;
  case QEvent::MouseButtonPress:
  case QEvent::MouseMove: {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    // Binds a reference to one of the two members without copying the function. The position is
    // mapped from the child, because the handlers expect coordinates of the whole control.
    const TPathEditMouseEvent& handler =
        pEvent->type() == QEvent::MouseMove ? OnMouseMove : OnMouseDown;
    if (handler)
      handler(this, mouse->button(), mouse->modifiers(),
              static_cast<QWidget*>(pWatched)->mapTo(this, mouse->position().toPoint()));
    break;
  }
  case QEvent::MouseButtonRelease: {
    auto* mouse = static_cast<QMouseEvent*>(pEvent);
    if (OnMouseUp)
      OnMouseUp(this, mouse->button(), mouse->modifiers(),
                static_cast<QWidget*>(pWatched)->mapTo(this, mouse->position().toPoint()));
    // The button's own click browses.
    if (pWatched == fEdit && OnClick && mouse->button() == Qt::LeftButton)
      OnClick(this);
    break;
  }
  case QEvent::MouseButtonDblClick:
    if (pWatched == fEdit && OnDblClick)
      OnDblClick(this);
    break;
  case QEvent::ContextMenu: {
    // With no menu for the place clicked, the event goes on and the line edit shows its standard
    // menu. After a custom menu the event is stopped, so that the standard one does not follow.
    QMenu* menu = pWatched == fButton && fPopupMenuButton ? fPopupMenuButton : fPopupMenu;
    if (!menu)
      break;
    menu->exec(static_cast<QContextMenuEvent*>(pEvent)->globalPos());
    return true;
  }
  default:
    break;
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

} // namespace norvane
