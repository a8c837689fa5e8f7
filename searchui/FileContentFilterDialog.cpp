/*
 * Shows a list of file extensions for editing, taking it from one callback and handing it back
 * through another. Each show event reads the stored elements, cuts them at semicolons and fills
 * the pattern list anew. Typed and loaded entries both meet the check installed in the
 * constructor. A reset replaces what is listed but stores nothing; the write callback runs when
 * the dialog closes as accepted, and Apply then quotes elements so that the next reading cuts them
 * in the same places.
 */
#include "searchui/FileContentFilterDialog.h"

#include "searchui/DialogButtonPanel.h"
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManager.h"
#include "ui/Dialogs.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace norvane {
namespace {

// The length goes along because a string_view need not end in a null character.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// The parts of the elements, cut at ";" (double quotes group a part; empty
/// parts are left out).
std::vector<std::string> SplitGroups(const std::vector<std::string>& pGroups) {
  // The elements *.txt;*.log and "a;b" give three parts: *.txt, *.log and a;b. The quote
  // characters are dropped on the way.
  std::vector<std::string> parts;
  for (const std::string& group : pGroups) {
    std::string part;
    // Starts afresh for each element, so a quote left open reaches no further than its own
    // element.
    bool quoted = false;
    const auto flush = [&] {
      if (!part.empty())
        parts.push_back(part);
      part.clear();
    };
    for (char c : group) {
      if (c == '"')
        quoted = !quoted;
      else if (c == ';' && !quoted)
        flush();
      else
        part += c;
    }
    // The last part has no semicolon behind it and would be lost without this call.
    flush();
  }
  return parts;
}

} // namespace

// Builds the widgets and leaves the list empty; showEvent fills it. Either callback may be empty:
// without pRead the list starts empty, without pWrite Apply does nothing.
TFileContentFilterForm::TFileContentFilterForm(QWidget* pOwner,
                                               std::function<std::vector<std::string>()> pRead,
                                               std::function<void(std::vector<std::string>)> pWrite)
    : QDialog(pOwner), fRead(std::move(pRead)), fWrite(std::move(pWrite)) {
  setObjectName(QStringLiteral("FileContentFilterForm"));
  setWindowTitle(Tr("Edit File Extensions For Content Search"));
  setMinimumSize(ScaleToControlDpi(this, 435), ScaleToControlDpi(this, 400));
  resize(minimumSize());
  auto* layout = new QVBoxLayout(this);
  fDescription = new QLabel(Tr(cDescription), this);
  fDescription->setObjectName(QStringLiteral("DescriptionPanel"));
  fDescription->setWordWrap(true);
  layout->addWidget(fDescription);
  auto* group = new QGroupBox(Tr("File extensions"), this);
  auto* inner = new QVBoxLayout(group);
  fPatterns = new TVellPatternManager(group);
  fPatterns->setObjectName(QStringLiteral("FileContentIncludesPatternManager"));
  fPatterns->SetSorted(true);
  fPatterns->SetAddButtonCaption(Tr("&Add File Extension"));
  // An auto-default button could take Enter away from the dialog's own default button.
  fPatterns->AddButton()->setAutoDefault(false);
  fPatterns->RemoveButton()->setAutoDefault(false);
  // The same check as a file group's extensions.
  fPatterns->OnBeforeInsertNewPattern = [this](std::string& pInsert, bool& pReject) {
    // Everything but ecAccepted is refused, yet a message comes up for invalid characters alone;
    // other refusals are silent.
    const TExtensionResult checked = NormaliseExtension(pInsert);
    pReject = checked.Check != TExtensionCheck::ecAccepted;
    if (checked.Check == TExtensionCheck::ecInvalidCharacters) {
      if (OnMessage)
        OnMessage(Translate(cInvalidExtensionMessage));
      else
        TDialog::Show(Translate(cInvalidExtensionMessage), TVellDialogType::dtError,
                      {TVellDialogButton::dbOk}, TVellDialogResult::drOk);
    }
    if (!pReject)
      pInsert = checked.Normalised;
  };
  // Enter in the field adds the extension instead of closing the dialog.
  fPatterns->Edit()->installEventFilter(this);
  inner->addWidget(fPatterns);
  layout->addWidget(group, 1);
  QDialogButtonBox* buttons = AddDialogButtonPanel(*this, cHelpContext, [this](int pContext) {
    if (ShowHelp)
      ShowHelp(pContext);
    else
      ShowProgramHelp(pContext);
  });
  fDefaults = buttons->addButton(Tr("Reset to &default"), QDialogButtonBox::ResetRole);
  fDefaults->setObjectName(QStringLiteral("DefaultButton"));
  fDefaults->setToolTip(Tr("Reset included files for file content search to default settings."));
  fDefaults->setAutoDefault(false);
  connect(fDefaults, &QPushButton::clicked, this, [this] { ResetToDefault(); });
}

// Returning true stops the key here, so the dialog's default button does not see it. With an empty
// field Enter passes on and works as usual in a dialog.
bool TFileContentFilterForm::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pWatched == fPatterns->Edit() && pEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(pEvent);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        !fPatterns->Edit()->text().isEmpty()) {
      fPatterns->AddButton()->click();
      return true;
    }
  }
  return QDialog::eventFilter(pWatched, pEvent);
}

// Reading again at each show event means that edits from a cancelled showing do not come back.
void TFileContentFilterForm::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  LoadExtensions();
}

void TFileContentFilterForm::AssignGroups(const std::vector<std::string>& pGroups) {
  // Each part passes the extension check on its way in.
  fPatterns->Assign(SplitGroups(pGroups), true);
}

void TFileContentFilterForm::LoadExtensions() {
  AssignGroups(fRead ? fRead() : std::vector<std::string>());
}

// A declined question leaves the list as it stands. After consent the defaults take the same way
// in as stored extensions, through SplitGroups and the check.
bool TFileContentFilterForm::ResetToDefault() {
  const std::string title = Translate("Reset file extensions for file content search?");
  const std::string text = Translate("All file extensions will be reset to their defaults.");
  const bool confirmed = OnConfirm
                             ? OnConfirm(title, text)
                             : TDialog::Show(title, text, TVellDialogType::dtWarning,
                                             {TVellDialogButton::dbOk, TVellDialogButton::dbCancel},
                                             TVellDialogResult::drOk) == TVellDialogResult::drOk;
  if (!confirmed)
    return false;
  AssignGroups(DefaultFileContentIncludes());
  return true;
}

std::vector<std::string> TFileContentFilterForm::Extensions() const {
  // Every extension, checked or not: only removing one drops it.
  return fPatterns->GetStrings(false, false);
}

void TFileContentFilterForm::Apply() {
  if (!fWrite)
    return;
  std::vector<std::string> elements = Extensions();
  // An element is read back cut at ";": one that holds a semicolon itself
  // is quoted, so that it comes back whole.
  for (std::string& element : elements)
    if (element.find(';') != std::string::npos && element.find('"') == std::string::npos)
      element = '"' + element + '"';
  // A listed a;b is written as "a;b" with its quotes; SplitGroups later drops the quotes and
  // returns the single part a;b.
  fWrite(std::move(elements));
}

// QDialog's accept and reject both end in this call. Apply comes before the base call, so the list
// is stored by the time the finished and accepted signals go out.
void TFileContentFilterForm::done(int pResult) {
  if (pResult == QDialog::Accepted)
    Apply();
  QDialog::done(pResult);
}

} // namespace norvane
