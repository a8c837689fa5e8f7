// The file-operation dialog: layout, summary, the checks of "Execute" and
// the start of the run.
#include "fileops/MoveDialog.h"

#include "fileops/MoveOptionsFrame.h"
#include "fileops/RootOperations.h"
#include "foundation/DestructiveConfirmation.h"
#include "foundation/Exceptions.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "model/RemoteStorageInterfaces.h"
#include "presenters/views/ItemDialogs.h"
#include "searchui/DialogButtonPanel.h"
#include "services/Console.h"
#include "services/Debug.h"
#include "services/NetUrl.h"
#include "settings/CredentialStore.h"
#include "settings/GlobalOptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "shellui/PathEdit.h"
#include "ui/Dialogs.h"
#include "ui/Notification.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <fmt/format.h>

namespace norvane {
namespace {

bool NoGui() {
  return TVELLCommonGlobalOptions::NoGUIMode();
}

// The length test comes first because size() - 4 would wrap around for a shorter path.
bool EndsWithZipExtension(std::string_view pPath) {
  // ".ZIP" is as good as ".zip": the archive rules accept both.
  return pPath.size() >= 4 && SameText(pPath.substr(pPath.size() - 4), ".zip");
}

QLabel* BoldLabel(const char* pText, QWidget* pParent, int pPointsMore) {
  auto* label = new QLabel(pText, pParent);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() + pPointsMore);
  label->setFont(font);
  return label;
}

void ShowDestinationError(QWidget*, std::string_view pText) {
  TDialog::ShowError(pText, TVellDialogType::dtError, {TVellDialogButton::dbClose},
                     TVellDialogResult::drClose);
}

} // namespace

// The listed types need the confirmation that ConfirmDestructiveWithoutGui looks up. A type added
// to the enumeration falls to the default branch and runs unasked, so a destructive one has to be
// listed here.
bool NoGuiRunAllowed(TFileOperationType pType) {
  switch (pType) {
  case TFileOperationType::MoveOperation:
  case TFileOperationType::DeleteOperation:
  case TFileOperationType::DeleteNoUndoOperation:
  case TFileOperationType::ExecOperation:
    return ConfirmDestructiveWithoutGui();
  default:
    return true;
  }
}

// Gives the form of the destination that may be stored: a URL loses its credentials, after they
// were handed to the credential store. Plain paths and URLs that cannot be parsed come back
// unchanged.
std::string KeepDestinationCredentials(const std::string& pDestination) {
  TURL url;
  if (!TURL::IsURL(pDestination) || !TURL::TryParse(pDestination, url))
    return pDestination;
  // The store gets complete pairs; a URL with just a user name or just a password is stripped
  // without being stored.
  if (!url.Username.empty() && !url.Password.empty()) {
    try {
      const TCredentialStoreResult kept = TCredentialStore::Instance()->StoreCredentials(url, true);
      if (kept.Keeping == TCredentialKeeping::ckThisRunOnly)
        TDebug::Log("File operation destination: the credentials are kept for this run only: " +
                    kept.Problem);
    } catch (const std::exception& e) {
      // A store that fails is logged and not passed on, so the caller can still start its
      // operation with its own full copy of the destination.
      TDebug::Log(std::string("File operation destination: the credentials were not kept: ") +
                  e.what());
    }
  }
  return TURL::StripCredentials(pDestination);
}

// The counterpart of KeepDestinationCredentials: fills a URL without a password from the store. A
// plain path, a URL that brings its own password and one the store does not know come back as they
// were.
std::string WithStoredCredentials(const std::string& pDestination) {
  TURL url;
  if (!TURL::IsURL(pDestination) || !TURL::TryParse(pDestination, url) || !url.Password.empty())
    return pDestination;
  if (!TCredentialStore::Instance()->TryGetPasswordAndUser(url))
    return pDestination;
  // Remote paths are the names as they are, as the roots' items give them.
  return url.AsUrl(TURLCompareOption::DontEncodePath);
}

// Builds the window from top to bottom: a dark heading, the scrolling content with summary and
// options, and the button row. The objects are kept in fObjects because CheckExecute later needs
// their roots.
TMoveToDialog::TMoveToDialog(THierarchicalObjects pObjects, QWidget* pParent)
    : QDialog(pParent), fObjects(std::move(pObjects)) {
  setObjectName("MoveToDialog");
  setWindowTitle(Tr("File Operation"));
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  resize(ScaleToControlDpi(this, 564), ScaleToControlDpi(this, 752));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* top = new QFrame(this);
  top->setObjectName("TopPanel");
  top->setAutoFillBackground(true);
  QPalette palette = top->palette();
  palette.setColor(QPalette::Window, QColor(37, 46, 48));
  palette.setColor(QPalette::WindowText, Qt::white);
  top->setPalette(palette);
  top->setMinimumHeight(ScaleToControlDpi(this, 90));
  auto* topLayout = new QHBoxLayout(top);
  topLayout->setContentsMargins(ScaleToControlDpi(this, 16), 0, ScaleToControlDpi(this, 16), 0);
  auto* description = BoldLabel("Choose a destination and configure the options.", top, 2);
  description->setObjectName("DescriptionTextLabel");
  description->setWordWrap(true);
  description->setPalette(palette);
  topLayout->addWidget(description, 1);
  layout->addWidget(top);

  fContent = new QScrollArea(this);
  fContent->setObjectName("ContentScrollBox");
  fContent->setFrameShape(QFrame::NoFrame);
  fContent->setWidgetResizable(true);
  fContent->setBackgroundRole(QPalette::Base);
  auto* inner = new QWidget;
  auto* innerLayout = new QVBoxLayout(inner);
  const int margin = ScaleToControlDpi(this, 12);
  innerLayout->setContentsMargins(margin, margin, margin, margin);
  fDescription = BoldLabel("", inner, 1);
  fDescription->setObjectName("DescriptionItemsLabel");
  fDescription->hide();
  innerLayout->addWidget(fDescription);
  // Creates one summary line and hands its three widgets back through the reference parameters,
  // which are the member pointers. The caption is a starting text that RefreshSummary replaces for
  // selected or checked items.
  auto row = [&](QWidget*& pRow, QLabel*& pStatic, QLabel*& pValue, const char* pCaption) {
    pRow = new QWidget(inner);
    auto* rowLayout = new QHBoxLayout(pRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    pStatic = BoldLabel(pCaption, pRow, 1);
    pValue = BoldLabel("--------", pRow, 1);
    rowLayout->addWidget(pStatic);
    rowLayout->addWidget(pValue, 1);
    innerLayout->addWidget(pRow);
  };
  row(fSizeRow, fSizeStatic, fSizeLabel, "Total size of checked items:");
  fSizeRow->setObjectName("SizeOfFilesPanel");
  fSizeStatic->setObjectName("TotalSizeOfFilesStaticLabel");
  fSizeLabel->setObjectName("TotalSizeOfFilesLabel");
  row(fNumberRow, fNumberStatic, fNumberLabel, "Number of checked items:");
  fNumberRow->setObjectName("NumberOfFilesPanel");
  fNumberStatic->setObjectName("NumberofFilesStaticLabel");
  fNumberLabel->setObjectName("NumberOfFilesLabel");
  fFrame = new TMoveOptionsFrame(inner);
  innerLayout->addWidget(fFrame, 1);
  // The scroll area takes ownership of inner here, which was created without a parent. This comes
  // after the layout is in place, as QScrollArea requires for the widget to be shown properly.
  fContent->setWidget(inner);
  layout->addWidget(fContent, 1);

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  layout->addWidget(separator);
  auto* buttons = new QWidget(this);
  buttons->setObjectName("ButtonPanel");
  auto* buttonLayout = new QHBoxLayout(buttons);
  buttonLayout->setContentsMargins(margin, margin / 2, margin, margin / 2);
  auto* help = new QPushButton(Tr("&Help"), buttons);
  help->setObjectName("HelpBtn");
  help->setAutoDefault(false);
  fOK = new QPushButton(Tr("Execute"), buttons);
  fOK->setObjectName("OKButton");
  // Execute answers the Enter key. The other buttons have autoDefault off, since otherwise the one
  // with the focus would take over that role.
  fOK->setDefault(true);
  fCancel = new QPushButton(Tr("Cancel"), buttons);
  fCancel->setObjectName("CancelButton");
  fCancel->setAutoDefault(false);
  fClose = new QPushButton(Tr("Save && Close"), buttons);
  fClose->setObjectName("CloseButton");
  fClose->setAutoDefault(false);
  for (QPushButton* button : {help, fOK, fCancel, fClose})
    button->setMinimumWidth(ScaleToControlDpi(this, 60));
  buttonLayout->addWidget(help);
  buttonLayout->addStretch(1);
  buttonLayout->addWidget(fOK);
  buttonLayout->addWidget(fCancel);
  buttonLayout->addWidget(fClose);
  layout->addWidget(buttons);
  connect(help, &QPushButton::clicked, this, [] { ShowProgramHelp(cHelpContext); });
  // These three buttons end in done() with their own result, so the checks and the saving of the
  // path sit in one place, and done() can refuse to close.
  connect(fOK, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(fCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(fClose, &QPushButton::clicked, this, [this] { done(cSaveAndCloseResult); });
  // Needs the labels created above, so it has to stay behind the row calls.
  RefreshSummary();
}

TMoveToDialog::~TMoveToDialog() = default;

// With no items Execute is disabled and its tooltip says why, while "Save && Close" stays usable
// for changing the options alone.
void TMoveToDialog::SetNumberOfFiles(int pValue) {
  fNumberOfFiles = pValue;
  fOK->setEnabled(pValue > 0);
  fOK->setToolTip(pValue > 0 ? QString() : QString("No items to move"));
  RefreshSummary();
}

void TMoveToDialog::SetTotalSizeOfFiles(int64_t pValue) {
  fTotalSizeOfFiles = pValue;
  RefreshSummary();
}

void TMoveToDialog::SetMarkState(TMarkState pValue) {
  fMarkState = pValue;
  RefreshSummary();
}

void TMoveToDialog::SetDecimals(int pValue) {
  fSizeFormat.Decimals = pValue;
  RefreshSummary();
}

// Rewrites the whole summary from the fields, so the setters can be called in any order. With zero
// items both rows give way to the description line; a mark state other than the two tested keeps
// the captions set before.
void TMoveToDialog::RefreshSummary() {
  fNumberLabel->setText(QString::fromStdString(FormatWithThousands(fNumberOfFiles)));
  fDescription->setText(Tr("- No items have been checked. -"));
  fSizeRow->setHidden(fNumberOfFiles == 0);
  fNumberRow->setHidden(fNumberOfFiles == 0);
  fDescription->setHidden(fNumberOfFiles != 0);
  if (fMarkState == TMarkState::ms_Selected) {
    fNumberStatic->setText(Tr("Number of selected items:"));
    fSizeStatic->setText(Tr("Total size of selected items:"));
  } else if (fMarkState == TMarkState::ms_Checked) {
    fNumberStatic->setText(Tr("Number of checked items:"));
    fSizeStatic->setText(Tr("Total size of checked items:"));
  }
  fSizeLabel->setText(
      QString::fromStdString(TSizeFormatHelper::FormatSize(fSizeFormat, fTotalSizeOfFiles)));
}

void TMoveToDialog::Apply(const TFileOperationOptions& pOptions) {
  fFrame->Apply(pOptions);
}

void TMoveToDialog::AssignTo(TFileOperationOptions& pOptions) const {
  fFrame->AssignTo(pOptions);
}

// Sizing and focus are settled at the first show only, so a later show keeps the size and focus
// the user left.
void TMoveToDialog::showEvent(QShowEvent* pEvent) {
  QDialog::showEvent(pEvent);
  if (fShownOnce)
    return;
  fShownOnce = true;
  // With a large font the options need more room than the dialog's size:
  // the window grows to show them whole (within the screen), so neither a
  // caption nor the destination is cut off.
  if (QWidget* inner = fContent->widget()) {
    const QSize content = inner->sizeHint();
    const int scrollBar = fContent->verticalScrollBar()->sizeHint().width();
    // The height of everything around the viewport. For example, a dialog 752 high with a viewport
    // of 600 has 152 here; content of 700 then asks for 852, and a screen with 800 available
    // limits that to 800, leaving the rest to the scroll bar.
    const int chrome = height() - fContent->viewport()->height();
    QSize wanted(std::max(width(), content.width() + scrollBar + 2 * fContent->frameWidth()),
                 std::max(height(), content.height() + chrome));
    if (const QScreen* shown = screen())
      wanted = wanted.boundedTo(shown->availableGeometry().size());
    if (wanted != size())
      resize(wanted);
  }
  // The focus goes to the radio button of the chosen operation, and to Move when none of the four
  // is checked. Delete is handled apart because its recycle box, when checked, takes the focus
  // instead.
  QRadioButton* focus = fFrame->MoveRadioButton();
  for (QRadioButton* button : {fFrame->MoveRadioButton(), fFrame->CopyRadioButton(),
                               fFrame->ZipRadioButton(), fFrame->ExecRadioButton()})
    if (button->isChecked())
      focus = button;
  if (fFrame->DeleteRadioButton()->isChecked()) {
    if (fFrame->RecycleCheckBox()->isChecked())
      fFrame->RecycleCheckBox()->setFocus();
    else
      fFrame->DeleteRadioButton()->setFocus();
  } else {
    focus->setFocus();
  }
}

// Decides whether the operation may start; false leaves the dialog open with the user's entries.
// The remote question comes first, as its answer decides whether unsupported options are listed,
// then the zip name, the file names of checked boxes and the destination. A URL as destination
// already makes the operation remote, so the loop over the roots is skipped.
bool TMoveToDialog::CheckExecute() {
  const std::string destination = fFrame->MovePath();
  bool remote = TURL::IsURL(destination);
  if (!remote && !fObjects.empty()) {
    // Items of a remote storage make the operation remote too; their
    // service signs in now, while the user can still change the choice.
    for (const auto& [root, items] : TMetaRootOperations::SplitByRoot(fObjects, false)) {
      // Roots that offer no storage service need no sign-in and leave the remote flag alone.
      auto provider = std::dynamic_pointer_cast<IRemoteStorageServiceProvider>(root);
      std::shared_ptr<IRemoteStorageService> service =
          provider ? provider->GetRemoteStorageService() : nullptr;
      if (!service)
        continue;
      // The prefix decides about the flag, not about the sign-in: a "webdav:" root at "/mnt/share"
      // leaves remote as it is, but its service still authenticates below.
      const std::string prefix =
          root->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix));
      // A WebDAV location here is a server's URL, not a mounted folder.
      if ((!SameText(prefix, "file:") && !SameText(prefix, "webdav:") && !SameText(prefix, "vdisk:")) ||
          (SameText(prefix, "webdav:") && !root->GetPath().starts_with('/')))
        remote = true;
      try {
        service->Authenticate();
      } catch (const EOSError& e) {
        // One failed sign-in ends the whole check, and the roots after it are not tried.
        ShowDestinationError(this, std::string("Authentication error") + ": " + e.what());
        return false;
      }
    }
  }
  if (remote) {
    const std::vector<std::string> unsupported = fFrame->UnsupportedRemoteOptions();
    if (!unsupported.empty()) {
      std::string list;
      for (const std::string& entry : unsupported)
        list += entry + "\r\n";
      TTaskDialogProperties properties;
      properties.DialogCaption = "Unsupported operations";
      properties.MessageTitle = "The following options are not supported and won't be taken "
                                "into account when executing the operation:";
      properties.MessageText = list + "\r\n" + "Do you want to continue anyway?";
      properties.IconType = TVellDialogIcon::diQuestion;
      properties.CustomButtons().Add("Continue", 100);
      properties.CustomButtons().Add("&Cancel", 101);
      // Cancel is the default, so pressing Enter does not accept the loss of options. 100 and 101
      // are just the ids of the two buttons added above.
      properties.DefaultButton = 101;
      // Whatever is not "Continue" counts as a refusal, closing the box by other means included.
      if (TDialog::ShowTaskDialog(properties) != 100)
        return false;
    }
  }
  // Concerns the name alone: "backup.ZIP" passes and "backup.tar" is refused. Whether it is a path
  // or URL at all is tested at the end.
  if (fFrame->ZipRadioButton()->isChecked() && !EndsWithZipExtension(destination)) {
    TTaskDialogProperties properties;
    properties.DialogCaption = "Invalid path";
    properties.MessageTitle = "Invalid destination path";
    properties.MessageText = FormatPlaceholders(
        Translate(
            "The destination path '{0}' is not a zip file path.\r\nA valid zip file path must end "
            "with '.zip'."),
        destination);
    properties.IconType = TVellDialogIcon::diQuestion;
    properties.CommonButtons = {TVellDialogButton::dbOk};
    TDialog::ShowTaskDialog(properties);
    return false;
  }
  // A checked log or undo box without a name would run without it unsaid.
  if (const std::string box = fFrame->CheckedBoxWithoutFileName(); !box.empty()) {
    // The box's caption is quoted in the message, so its trailing colons and blanks go: "Log file:
    // " would appear as "Log file".
    std::string caption = box;
    while (!caption.empty() && (caption.back() == ':' || caption.back() == ' '))
      caption.pop_back();
    ShowDestinationError(
        this,
        FormatPlaceholders(Translate("\"{0}\" is checked, but no file name is given."), caption));
    return false;
  }
  // Operations that need no destination skip this test, so an empty or leftover path does not
  // block them.
  if (fFrame->DestinationPathNeeded() && !TPath::IsPath(destination) && !TURL::IsURL(destination)) {
    ShowDestinationError(this, "The destination path is not valid.");
    return false;
  }
  return true;
}

// The one exit of the dialog's buttons. mrOk has to pass CheckExecute, and returning without
// QDialog::done keeps the window open. "Save && Close" skips the checks, so the path it saves may
// be one that Execute would refuse.
void TMoveToDialog::done(int pResult) {
  if (pResult == mrOk && !CheckExecute())
    return;
  if (pResult != mrCancel) {
    TVellGlobalOptions* options = TVellGlobalOptions::Instance();
    // Move and copy share one remembered path, while zip and exec have their own. For another
    // operation the key stays empty and nothing is written.
    std::string key;
    if (fFrame->MoveRadioButton()->isChecked() || fFrame->CopyRadioButton()->isChecked())
      key = "MovePath";
    else if (fFrame->ZipRadioButton()->isChecked())
      key = "ZipPath";
    else if (fFrame->ExecRadioButton()->isChecked())
      key = "ExecPath";
    if (options && !key.empty())
      options->WriteString(key, StripStoredCredentials(fFrame->MovePath()));
  }
  QDialog::done(pResult);
}

namespace {

// Makes paths comparable: "/a/b/" and "/a/b" give the same key, and the size test keeps "/" from
// becoming empty. A null item gives an empty key.
std::string PathKey(const std::shared_ptr<IHierarchicalObject>& pItem) {
  std::string path = pItem ? pItem->GetFullPath() : std::string();
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

/// The items of pHanded that are in neither list, as error items.
THierarchicalObjects NotFoundItems(const THierarchicalObjects& pHanded,
                                   const THierarchicalObjects& pAffected,
                                   const THierarchicalObjects& pFailed) {
  // Items are matched by path and not by pointer, so a result list may hold other objects for the
  // same entries. With "/a", "/b" and "/c" handed over, "/a" affected and "/b" failed, "/c" is
  // reported as missing.
  std::set<std::string> reported;
  for (const auto* list : {&pAffected, &pFailed})
    for (const auto& item : *list)
      reported.insert(PathKey(item));
  THierarchicalObjects missing;
  for (const auto& item : pHanded)
    if (item && !reported.contains(PathKey(item)))
      missing.push_back(
          THierarchicalBaseDummy::CreateErrorItem(PathKey(item), ERROR_FILE_NOT_FOUND, ""));
  return missing;
}

} // namespace

// Runs one file operation from the question to the start. Without a user interface the given
// options run directly if NoGuiRunAllowed agrees; otherwise the dialog is filled, shown and read
// back into pOptions. pShowModal, when given, stands in for exec(). Run is filled only where
// Execute is called; on the other ways out ModalResult tells why nothing was started.
TMoveToDialog::TShowResult
TMoveToDialog::ShowFileOperationDialog(QWidget* pParent, THierarchicalObjects pObjects,
                                       TFileOperationOptions& pOptions, TMarkState pMarkState,
                                       TOnOperationFinishedEvent pFinished,
                                       std::function<int(TMoveToDialog&)> pShowModal) {
  TShowResult result;
  const bool noGui = NoGui();
  // Holds its own copies of the item list, the caller's callback and the flag, so it depends on no
  // local of this function when the operation calls it.
  auto finished = [pFinished = std::move(pFinished), noGui,
                   handed = pObjects](const TFileOperationOptions& pRunOptions,
                                      const THierarchicalObjects& pAffected,
                                      const THierarchicalObjects& pFailed, bool pCancelled) {
    if (!noGui && !pCancelled &&
        (pRunOptions.OperationType == TFileOperationType::DeleteOperation ||
         pRunOptions.OperationType == TFileOperationType::DeleteNoUndoOperation)) {
      // A delete that neither did nor failed an item did not find it (a
      // name the file system cannot look up): the user hears of it.
      const THierarchicalObjects missing = NotFoundItems(handed, pAffected, pFailed);
      if (!missing.empty())
        TDSMDialog::ShowErrors(missing, Translate("The following items were not found:"));
    }
    // A cancelled run gets no notification, but its failed items are still listed. Without a user
    // interface neither appears.
    if (!noGui) {
      if (!pCancelled)
        TVELLNotification::Notify(
            TProcessState::ApplicationTitle() + " ",
            FormatPlaceholders(Translate("{0} operation finished:\r\n{1} objects have been "
                                         "processed\r\nTotal size: {2}"),
                               TFileOperationTypeHelper::ToString(pRunOptions.OperationType),
                               std::to_string(pAffected.size()),
                               TFileOperation::GetAffectedElementsSize(pAffected)),
            false, true);
      if (!pFailed.empty())
        TDSMDialog::ShowErrors(pFailed, "Errors detected within the last file operation:");
    }
    // The caller hears of the end in every case: cancelled, failed or without a user interface.
    if (pFinished)
      pFinished(pRunOptions, pAffected, pFailed, pCancelled);
  };
  // Items whose size is cNoPlainValue are left out, since adding that marker would falsify the
  // sum.
  int64_t total = 0;
  for (const auto& item : pObjects)
    if (item && item->GetSize() != cNoPlainValue)
      total += item->GetSize();
  // The stored record holds no password; the store may know it.
  TFileOperationOptions shown = pOptions;
  // The credentials go into the copy, so pOptions does not receive a password from the store.
  shown.Destination = WithStoredCredentials(pOptions.Destination);
  if (noGui) {
    // Nothing is asked, so nothing that cannot be taken back runs unasked.
    if (!NoGuiRunAllowed(pOptions.OperationType)) {
      TConsole::WriteError(fmt::format(
          "The file operation \"{}\" was not started: without a user interface it runs only "
          "with the start switch /CONFIRM_DESTRUCTIVE.",
          TFileOperationTypeHelper::ToString(pOptions.OperationType)));
      // Tells the caller, as a cancelled dialog would, that nothing was started.
      result.ModalResult = mrCancel;
      return result;
    }
    result.ModalResult = mrOk;
    // CheckExecute belongs to the dialog and plays no part here: the options run as handed in,
    // apart from the credentials filled in above. pOptions stays unchanged on this way.
    result.Run = TFileOperation::Execute(pObjects, shown, std::move(finished));
    return result;
  }
  // The dialog gets a copy of the list, because the confirmation and Execute below still need
  // pObjects.
  TMoveToDialog dialog(pObjects, pParent);
  dialog.Apply(shown);
  dialog.SetNumberOfFiles(static_cast<int>(pObjects.size()));
  dialog.SetTotalSizeOfFiles(total);
  dialog.SetMarkState(pMarkState);
  result.ModalResult = pShowModal ? pShowModal(dialog) : dialog.exec();
  // The dialog can also end with Qt's own Rejected, so both values are turned into mrCancel and
  // the caller has one to test. pOptions is still untouched at this point.
  if (result.ModalResult == mrCancel || result.ModalResult == QDialog::Rejected) {
    result.ModalResult = mrCancel;
    return result;
  }
  // Starts from the caller's options and not from an empty record, so whatever AssignTo does not
  // set keeps its value.
  TFileOperationOptions chosen = pOptions;
  dialog.AssignTo(chosen);
  // From here the destination exists in two forms: runDestination as entered, for the run, and the
  // stripped one that goes back to the caller in pOptions.
  const std::string runDestination = chosen.Destination;
  chosen.Destination = KeepDestinationCredentials(runDestination);
  pOptions = chosen;
  // "Save && Close" ends here, with the options handed back and nothing run.
  if (result.ModalResult != mrOk)
    return result;
  // The additional question is asked only for the delete without undo. Refusing it reports
  // mrCancel, although pOptions already holds the new choices.
  if (chosen.OperationType == TFileOperationType::DeleteNoUndoOperation &&
      !TDSMDialog::ShowDeleteConfirmation(pObjects, true)) {
    result.ModalResult = mrCancel;
    return result;
  }
  // Has to stay behind the assignment to pOptions; put before it, the credentials typed into the
  // destination would end up in the caller's record.
  chosen.Destination = runDestination;
  result.Run = TFileOperation::Execute(pObjects, chosen, std::move(finished));
  return result;
}

} // namespace norvane
