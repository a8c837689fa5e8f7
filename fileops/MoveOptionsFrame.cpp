// The file-operation options frame: its controls, the per-type rules and
// the conversion to and from the options record.
#include "fileops/MoveOptionsFrame.h"

#include "foundation/SysUtils.h"
#include "platform/Exceptions.h"
#include "platform/SpecialFolders.h"
#include "searchui/ScanTargetBrowser.h"
#include "services/GlobalContainer.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"
#include "shellui/PathEdit.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace norvane {
namespace {

// UpdateControls builds the box's text from this constant each time, so the admin suffix it may
// add is never appended twice. It stays untranslated here and goes through Tr when it is used.
constexpr const char* cPermissionsCaption = TrNoop("&Preserve permissions of the original items");
// Both filters are written as caption|pattern pairs, with "|" also between the pairs; several
// patterns within one pair are separated by ";".
constexpr std::string_view cZipFilter = "ZIP archives (*.zip)|*.zip|All files|*.*";
constexpr std::string_view cExecFilter = "Programs and scripts (*.sh *.py *.pl)|*.sh;*.py;*.pl|"
                                         "All files|*.*";

// Makes a control's caption fit for a message by dropping the keyboard mnemonic: "&Log performed
// operations to:" becomes "Log performed operations to:". The caption is taken by value because
// QString::remove changes the string it is called on.
std::string WithoutAmpersands(QString pCaption) {
  return pCaption.remove('&').toStdString();
}

// Puts the controls side by side in a new borderless widget and makes that widget their parent,
// which is why the constructor can create them without one. pStretchAfter is the index of the
// control that takes the spare width: {label, edit} with 1 lets the edit grow. A negative index
// gives the width to an empty stretch at the end, so the controls keep to the left.
QWidget* Row(QWidget* pParent, std::initializer_list<QWidget*> pControls, int pStretchAfter) {
  auto* row = new QWidget(pParent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  int index = 0;
  for (QWidget* control : pControls) {
    control->setParent(row);
    layout->addWidget(control, index == pStretchAfter ? 1 : 0);
    ++index;
  }
  if (pStretchAfter < 0)
    layout->addStretch(1);
  return row;
}

// Asks isHidden and not isVisible: a child is not visible until its window is on the screen, yet
// the options must be readable before that. The answer concerns the control's own hidden state,
// not that of its parents.
bool Shown(const QWidget* pControl) {
  return !pControl->isHidden();
}

// May be null, so callers test the result: reading then falls back to the default destination and
// writing is left out.
TVellGlobalOptions* Options() {
  return TVellGlobalOptions::Instance();
}

} // namespace

// Used both when a stored destination is read and when one is written. Text that is not a URL
// comes back unchanged and never reaches the URL code, so a plain path keeps its exact characters.
std::string StripStoredCredentials(std::string_view pDestination) {
  if (!TURL::IsURL(pDestination))
    return std::string(pDestination);
  return TURL::StripCredentials(pDestination);
}

// Builds the proposal for a type without a stored destination: a home of "/home/ann" gives
// "/home/ann/ObsoleteFiles" for move and copy and "/home/ann/ObsoleteFiles.zip" for ZIP. A home
// that already ends in "/" gets no second one. Other types have no sensible default and return an
// empty string.
std::string TMoveOptionsFrame::DefaultDestination(TFileOperationType pType) {
  // The home folder, never the shared /tmp: another user could create the
  // name first, and the temporary folder is emptied behind the user's back.
  const std::string home = TSpecialFolders::HomeDir();
  const std::string base = home.empty() || home.back() == '/' ? home : home + "/";
  // Without a home folder there is no proposal at all; going on would return the bare name
  // "ObsoleteFiles", a path relative to the current directory.
  if (base.empty())
    return {};
  switch (pType) {
  case TFileOperationType::MoveOperation:
  case TFileOperationType::CopyOperation:
    return base + "ObsoleteFiles";
  case TFileOperationType::ZipOperation:
    return base + "ObsoleteFiles.zip";
  default:
    return {};
  }
}

// Builds the three groups from top to bottom, then sizes the rows, connects the destination edit
// and only at the end selects "Move". The rule methods touch controls of all groups, so new
// controls must be created before that last step.
TMoveOptionsFrame::TMoveOptionsFrame(QWidget* pParent) : QWidget(pParent) {
  setObjectName("MoveOptionsFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  // "File Operation"
  auto* operationGroup = new QGroupBox(Tr("File Operation"), this);
  operationGroup->setObjectName("MoveOperationPanel");
  auto* operationLayout = new QVBoxLayout(operationGroup);
  auto* radioGroup = new QButtonGroup(this);
  // Creates one radio button, adds it to the exclusive group and hands it back through pButton.
  // The connected slot captures only this, because the references of the outer lambda end with the
  // constructor.
  auto radio = [&](QRadioButton*& pButton, const char* pName, const char* pCaption,
                   const char* pHint) {
    pButton = new QRadioButton(pCaption, operationGroup);
    pButton->setObjectName(pName);
    pButton->setToolTip(pHint);
    radioGroup->addButton(pButton);
    operationLayout->addWidget(pButton);
    // A change of selection toggles two buttons, the one going off and the one coming on. Only the
    // latter runs the rules, so they run once per change. The signal also comes from setChecked,
    // which SetMoveType and the end of the constructor rely on.
    connect(pButton, &QRadioButton::toggled, this, [this](bool pChecked) {
      if (pChecked)
        MoveTypeRadioButtonClick();
    });
  };
  radio(fDelete, "DeleteRadioButton", "Delete items",
        "Erase items from disk. Please note: This operation is not revertible.");
  radio(fMove, "MoveRadioButton", "Move items",
        "Move items to a path or burn them to an optical media. Please configure the "
        "destination below in the corresponding field.");
  radio(fCopy, "CopyRadioButton", "Copy items",
        "Copy items to a path or burn them to an optical media. Please configure the "
        "destination below in the corresponding field.");
  radio(fZip, "ZipRadioButton", "Zip items",
        "Archive files in a ZIP file. Please configure the Zip file in the \"Destination\" "
        "field below.");
  radio(fExec, "ExecRadioButton", "Pass items to executable as parameter",
        "Supply the items full path to an executable, script, or batch file. Please configure "
        "the complete name of the executable/script/batch in the \"Destination\" field below.");
  radio(fNoOperation, "NoOperationRadioButton", "No operation", "");
  // Not offered to the user, but still a member of the exclusive group: SetMoveType can check it,
  // which unchecks the other buttons and lets MoveType report NoOperation.
  fNoOperation->hide();
  auto* destinationLabel = new QLabel(Tr("Destination:"));
  fPathEdit = new TVellPathEdit;
  fPathEdit->setObjectName("PathEdit");
  fPathEdit->SetHint("Configure the full path of the operations destination here.");
  fPathEdit->SetFolderMode(true);
  destinationLabel->setBuddy(fPathEdit->Edit());
  fDestinationRow = Row(operationGroup, {destinationLabel, fPathEdit}, 1);
  fDestinationRow->setObjectName("DestinationPanel");
  operationLayout->addWidget(fDestinationRow);
  layout->addWidget(operationGroup);

  // "Options"
  fOptionsGroup = new QGroupBox(Tr("Options"), this);
  fOptionsGroup->setObjectName("MoveOptionsPanel");
  auto* optionsLayout = new QVBoxLayout(fOptionsGroup);
  fExisting = new QComboBox;
  fExisting->setObjectName("HandleExistingFilesComboBox");
  // The order must match kCollisionEntries further down, which translates the index into the
  // behavior: index 2, "Replace", is ReplaceExisting. A new or moved entry has to be changed in
  // both places.
  fExisting->addItems({Tr("Skip"), Tr("Rename"), Tr("Replace"), Tr("Replace only older"), Tr("Ask")});
  fExisting->setToolTip(Tr("Choose how to handle name conflicts at the move destination"));
  auto* existingLabel = new QLabel(Tr("e&xisting files"));
  existingLabel->setBuddy(fExisting);
  fExistingRow = Row(fOptionsGroup, {fExisting, existingLabel}, -1);
  fExistingRow->setObjectName("HandleExistingPanel");
  optionsLayout->addWidget(fExistingRow);

  const QString shortcutHint = Tr("If this option is activated, a shortcut/link will be created at "
                                  "the original location, \r\n that points to the new location to "
                                  "where the file has been moved");
  fLeaveShortcut = new QCheckBox;
  fLeaveShortcut->setObjectName("LeaveShortcutCheckbox");
  fLeaveShortcut->setToolTip(shortcutHint);
  fLeaveShortcutKind = new QComboBox;
  fLeaveShortcutKind->setObjectName("LeaveShortcutComboBox");
  // The getter and setter of the link type use fixed positions: 0 is the shortcut, 1 the link.
  fLeaveShortcutKind->addItems({Tr("Leave shortcut"), Tr("Leave link")});
  fLeaveShortcutKind->setToolTip(Tr("If this option is activated, a shortcut/link will be created at "
                                     "the original location, \r\n that points to the new location to "
                                     "where the file or folder has been moved"));
  auto* shortcutLabel = new QLabel(Tr("at &original location pointing to new location"));
  shortcutLabel->setToolTip(shortcutHint);
  shortcutLabel->setBuddy(fLeaveShortcut);
  fShortcutRow = Row(fOptionsGroup, {fLeaveShortcut, fLeaveShortcutKind, shortcutLabel}, -1);
  fShortcutRow->setObjectName("LeaveShortcutPanel");
  optionsLayout->addWidget(fShortcutRow);
  // The signal clicked comes only from the user, not from setChecked. Code that ticks a box itself
  // therefore has to call the matching rule too, as SetMoveLeaveLinkType,
  // SetPreserveDirectoryLevel and Apply do.
  connect(fLeaveShortcut, &QCheckBox::clicked, this, [this] { LeaveShortcutRule(); });

  auto box = [&](QCheckBox*& pBox, const char* pName, const char* pCaption, const char* pHint) {
    pBox = new QCheckBox(Tr(pCaption), fOptionsGroup);
    pBox->setObjectName(pName);
    pBox->setToolTip(Tr(pHint));
    optionsLayout->addWidget(pBox);
  };
  box(fZipKeep, "ZipKeepCheckBox", TrNoop("Keep original items after zipping"),
      TrNoop("Activate this option to keep the original items that have been zipped by this "
             "operation."));
  box(fRecycle, "RecycleCheckBox", TrNoop("Move to Recycle Bin (if available)"),
      TrNoop("Activate this option to move the files or folders to the recycle bin, if one is "
             "available.\r\nIf the option is deactivated or no recycle bin is available, the "
             "files or folders\r\nwill be deleted permanently by this operation."));
  box(fDeleteEmpty, "DeleteEmptyFoldersCheckBox",
      TrNoop("&Delete empty directories after the operation"),
      TrNoop("Activate this option to remove directories, that have been emptied\r\nby this move "
             "operation."));
  box(fPermissions, "PreservePermissionsCheckBox", cPermissionsCaption,
      TrNoop("If this option is activated, the permissions of the original item\r\nwill be taken "
             "for the file at the new location"));
  fDirStructure = new QCheckBox(Tr("Preserve directory &structure, starting from level:"));
  fDirStructure->setObjectName("PreserveDirStructureCheckBox");
  fDirStructure->setChecked(true);
  fDirStructure->setToolTip(Tr("If this option is activated, the file system structure will be "
                               "kept\r\nin the destination"));
  fDirLevel = new QSpinBox;
  fDirLevel->setObjectName("PreserveDirLevelSpinEdit");
  // The spin box limits what is set from code as well, so a stored level of 300 becomes 255. "Not
  // preserved" has no number here; it is the unticked box, reported as -1.
  fDirLevel->setRange(0, 255);
  fDirLevel->setToolTip(
      "The first X parent directories will not be included in the destination path. \r\n 0 = "
      "include all parent folders as well as the drive letters (e.g. \"C\", \"D\"). \r\n 1 = "
      "include all parent folders without drive letters.");
  fDirLevelRow = Row(fOptionsGroup, {fDirStructure, fDirLevel}, -1);
  fDirLevelRow->setObjectName("PreserveDirLevelPanel");
  optionsLayout->addWidget(fDirLevelRow);
  connect(fDirStructure, &QCheckBox::clicked, this, [this] { DirectoryStructureRule(); });
  box(fTimestamps, "PreserveTimeStampsCheckbox", TrNoop("Preserve &timestamps of the original items"),
      TrNoop("If this option is activated, the timestamps of the original item\r\nwill be taken "
             "for the file at the new location"));
  // Zipping that keeps the originals empties no folder, so the box for empty directories is locked
  // meanwhile. Its tick stays, but DeleteEmptyFoldersAfterMove reads a disabled box as false.
  // LeaveShortcutRule applies the same condition for ZIP.
  connect(fZipKeep, &QCheckBox::clicked, this,
          [this] { fDeleteEmpty->setEnabled(!fZipKeep->isChecked()); });
  layout->addWidget(fOptionsGroup);

  // "Logging"
  fLoggingGroup = new QGroupBox(Tr("Logging"), this);
  fLoggingGroup->setObjectName("LoggingPanel");
  auto* loggingLayout = new QVBoxLayout(fLoggingGroup);
  fLog = new QCheckBox(Tr("&Log performed operations to:"));
  fLog->setObjectName("LogOperationsCheckBox");
  fLog->setToolTip(Tr("Log the file operations to a text file"));
  fLogPath = new TVellPathEdit;
  fLogPath->setObjectName("LogFilePathEdit");
  fLogPath->setEnabled(false);
  fLogPath->SetFolderMode(false);
  fLogPath->FileFilter = "Text Files (*.txt)|*.txt|CSV Files (*.csv)|*.csv|All files|*.*";
  fLogPath->DefaultExt = "txt";
  fLogPath->SetHint("Enter a full qualified file name for the log file here");
  auto* logRow = Row(fLoggingGroup, {fLog, fLogPath}, 1);
  logRow->setObjectName("LogPathPanel");
  loggingLayout->addWidget(logRow);
  fUndo = new QCheckBox(Tr("Create &Undo script (if possible):"));
  fUndo->setObjectName("UndoScriptCheckBox");
  fUndo->setToolTip(
      "Creates a shell script to undo move and copy operations, for elements for which undo is "
      "possible");
  fUndoPath = new TVellPathEdit;
  fUndoPath->setObjectName("UndoScriptPathEdit");
  fUndoPath->setEnabled(false);
  fUndoPath->SetFolderMode(false);
  fUndoPath->FileFilter = "Shell scripts (*.sh)|*.sh";
  fUndoPath->DefaultExt = "sh";
  fUndoPath->SetHint("Enter a full qualified file name for the undo script here");
  fUndoRow = Row(fLoggingGroup, {fUndo, fUndoPath}, 1);
  fUndoRow->setObjectName("UndoScriptPanel");
  loggingLayout->addWidget(fUndoRow);
  // The path edits start disabled because both boxes start unticked. These two slots cover the
  // user's clicks; after a change from code UpdateControls brings the edits in line.
  connect(fLog, &QCheckBox::clicked, this, [this] { fLogPath->setEnabled(fLog->isChecked()); });
  connect(fUndo, &QCheckBox::clicked, this, [this] { fUndoPath->setEnabled(fUndo->isChecked()); });
  layout->addWidget(fLoggingGroup);
  layout->addStretch(1);

  // The boxes' captions are the longest texts of the dialog; they keep the
  // width they need at any font size.
  for (QWidget* row : {fExistingRow, fShortcutRow, fDirLevelRow})
    row->setMinimumWidth(row->sizeHint().width());
  // A path shows whole at the usual lengths, at any font size.
  for (TVellPathEdit* edit : {fPathEdit, fLogPath, fUndoPath})
    edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 36);

  // Every change of the text updates fDestinationURL, but the destination is stored only on
  // editingFinished, which comes with Enter or the loss of focus, so half-typed paths do not reach
  // the settings.
  fPathEdit->OnChange = [this](QObject*) { DestinationChanged(); };
  fPathEdit->OnButtonClick = [this](QObject*, bool& pAllowOpen) { Browse(pAllowOpen); };
  connect(fPathEdit->Edit(), &QLineEdit::editingFinished, this, [this] { DestinationLeft(); });
  fDestinationURL = TURL::Empty();
  // Must stay last: checking the button runs MoveTypeRadioButtonClick at once, which loads the
  // stored destination into the path edit and then shows, hides and enables controls of every
  // group.
  fMove->setChecked(true);
}

TMoveOptionsFrame::~TMoveOptionsFrame() {
  // The edit loses its focus while the widgets go; that is no "leaving" of
  // the user's.
  disconnect(fPathEdit->Edit(), nullptr, this, nullptr);
  // The child widgets are deleted by the QWidget base class, after this class's own members are
  // gone. A callback arriving then would work on a destroyed fDestinationURL.
  fPathEdit->OnChange = nullptr;
  fPathEdit->OnButtonClick = nullptr;
}

// --- Properties -----------------------------------------------------------------------------

TFileOperationType TMoveOptionsFrame::MoveType() const {
  // Deletion is one radio button but two types: with the recycle box ticked it is DeleteOperation,
  // otherwise DeleteNoUndoOperation.
  if (fDelete->isChecked())
    return fRecycle->isChecked() ? TFileOperationType::DeleteOperation
                                 : TFileOperationType::DeleteNoUndoOperation;
  if (fCopy->isChecked())
    return TFileOperationType::CopyOperation;
  if (fMove->isChecked())
    return TFileOperationType::MoveOperation;
  if (fZip->isChecked())
    return TFileOperationType::ZipOperation;
  if (fExec->isChecked())
    return TFileOperationType::ExecOperation;
  if (fNoOperation->isChecked())
    return TFileOperationType::NoOperation;
  throw EUnknownEnumException("None of the Action move checkboxes is checked!");
}

// Selects the button for the type and has the rules run exactly once. This also replaces the
// destination with the stored one if the type has a settings key, so a caller with a path of its
// own sets it afterwards. An unknown type throws before any control has changed.
void TMoveOptionsFrame::SetMoveType(TFileOperationType pValue) {
  QRadioButton* button = nullptr;
  switch (pValue) {
  case TFileOperationType::DeleteOperation:
  case TFileOperationType::DeleteNoUndoOperation:
    fRecycle->setChecked(pValue == TFileOperationType::DeleteOperation);
    button = fDelete;
    break;
  case TFileOperationType::CopyOperation:
    button = fCopy;
    break;
  case TFileOperationType::MoveOperation:
    button = fMove;
    break;
  case TFileOperationType::ZipOperation:
    button = fZip;
    break;
  case TFileOperationType::ExecOperation:
    button = fExec;
    break;
  case TFileOperationType::NoOperation:
    button = fNoOperation;
    break;
  default:
    throw UnknownEnumValue(EnumTypeName(pValue), EnumIdentifier(pValue));
  }
  // Checking a button that is already checked emits no toggled signal, so the handler is called
  // directly. Without this, applying a move record to a frame already on "Move" would skip the
  // rules.
  if (button->isChecked())
    MoveTypeRadioButtonClick();
  else
    button->setChecked(true);
}

// The text as the field shows it. Credentials picked in the browse dialog are not part of it,
// which is why AssignTo takes the destination from fDestinationURL instead.
std::string TMoveOptionsFrame::MovePath() const {
  return fPathEdit->Path();
}

void TMoveOptionsFrame::SetMovePath(std::string_view pValue) {
  fPathEdit->SetPath(pValue);
  // Called explicitly so that fDestinationURL matches the new text whether or not SetPath raises
  // OnChange. Running it twice does no harm, as it derives everything from the text.
  DestinationChanged();
}

// Collects the flags through the getters and not from the boxes, so their extra conditions count:
// a ticked but disabled box for empty directories adds no flag. Every link type other than
// shortcut and none ends up as CreateLinks.
TFileOperationFlags TMoveOptionsFrame::MoveFlags() const {
  TFileOperationFlags flags;
  if (PreservePermissions())
    flags.Include(TFileOperationFlag::PreservePermissions);
  if (DeleteEmptyFoldersAfterMove())
    flags.Include(TFileOperationFlag::DeleteEmptyFolders);
  if (PreserveTimestamps())
    flags.Include(TFileOperationFlag::PreserveTimestamps);
  if (KeepOriginalItemsAfterZip())
    flags.Include(TFileOperationFlag::KeepAfterZip);
  switch (MoveLeaveLinkType()) {
  case TLinkType::ltShortCut:
    flags.Include(TFileOperationFlag::CreateShortCuts);
    break;
  case TLinkType::ltNone:
    break;
  default:
    flags.Include(TFileOperationFlag::CreateLinks);
    break;
  }
  return flags;
}

TLinkType TMoveOptionsFrame::MoveLeaveLinkType() const {
  if (!fLeaveShortcut->isChecked() || !Shown(fLeaveShortcut))
    return TLinkType::ltNone;
  switch (fLeaveShortcutKind->currentIndex()) {
  case 0:
    return TLinkType::ltShortCut;
  case 1:
    return TLinkType::ltAuto;
  default:
    throw EUnknownEnumException("ItemIndex of LeaveShortcutComboBox is unexpected: \"" +
                                std::to_string(fLeaveShortcutKind->currentIndex()) + "\"");
  }
}

void TMoveOptionsFrame::SetMoveLeaveLinkType(TLinkType pValue) {
  switch (pValue) {
  case TLinkType::ltShortCut:
    fLeaveShortcut->setChecked(true);
    fLeaveShortcutKind->setCurrentIndex(0);
    break;
  case TLinkType::ltNone:
    // The kind in the combo box is left as it was, so ticking the box again offers the earlier
    // choice.
    fLeaveShortcut->setChecked(false);
    break;
  // The combo box has a single entry for links, so a hard or symbolic link selects it too and
  // reads back as ltAuto. The exact kind does not survive a round trip through the frame.
  case TLinkType::ltHardLink:
  case TLinkType::ltSymbolicLink:
  case TLinkType::ltAuto:
    fLeaveShortcut->setChecked(true);
    fLeaveShortcutKind->setCurrentIndex(1);
    break;
  default:
    throw EUnknownEnumException(
        "Unexpected enumerator passed to setter of MoveLeaveLinkType property: " +
        std::to_string(static_cast<int>(pValue)));
  }
  LeaveShortcutRule();
}

namespace {

/// The combo's entries in their order; RenameNewIfExisting is not offered.
constexpr std::array<TFileCollisionBehavior, 5> kCollisionEntries{
    TFileCollisionBehavior::KeepExisting, TFileCollisionBehavior::RenameExisting,
    TFileCollisionBehavior::ReplaceExisting, TFileCollisionBehavior::ReplaceOlderExisting,
    TFileCollisionBehavior::AskIfExisting};

} // namespace

TFileCollisionBehavior TMoveOptionsFrame::FileCollisionBehavior() const {
  const int index = fExisting->currentIndex();
  // No index (-1) is never cast into the enumeration.
  if (index < 0 || index >= static_cast<int>(kCollisionEntries.size()))
    return TFileCollisionBehavior::KeepExisting;
  return kCollisionEntries[static_cast<size_t>(index)];
}

// Finds the position of the value in kCollisionEntries: ReplaceOlderExisting stands at 3 and
// selects "Replace only older". A value without an entry, such as RenameNewIfExisting, falls back
// to 0, "Skip", which leaves the existing file alone.
void TMoveOptionsFrame::SetFileCollisionBehavior(TFileCollisionBehavior pValue) {
  const auto found = std::find(kCollisionEntries.begin(), kCollisionEntries.end(), pValue);
  fExisting->setCurrentIndex(
      found == kCollisionEntries.end() ? 0 : static_cast<int>(found - kCollisionEntries.begin()));
}

// A tick alone is not enough. In ZIP mode with kept originals the box may still be ticked but is
// disabled, and for a copy it is hidden; both give false.
bool TMoveOptionsFrame::DeleteEmptyFoldersAfterMove() const {
  return Shown(fDeleteEmpty) && fDeleteEmpty->isEnabled() && fDeleteEmpty->isChecked();
}

void TMoveOptionsFrame::SetDeleteEmptyFoldersAfterMove(bool pValue) {
  fDeleteEmpty->setChecked(pValue);
}

// The box is hidden outside ZIP mode, so a tick left over from an earlier ZIP choice does not
// reach the flags of a move or deletion.
bool TMoveOptionsFrame::KeepOriginalItemsAfterZip() const {
  return Shown(fZipKeep) && fZipKeep->isChecked();
}

void TMoveOptionsFrame::SetKeepOriginalItemsAfterZip(bool pValue) {
  fZipKeep->setChecked(pValue);
}

// The rights are asked again because SetPreservePermissions ticks the box for any user. A record
// with this flag that is applied and read back without administrator rights therefore loses it.
bool TMoveOptionsFrame::PreservePermissions() const {
  return Shown(fPermissions) && fPermissions->isChecked() && Admin();
}

void TMoveOptionsFrame::SetPreservePermissions(bool pValue) {
  fPermissions->setChecked(pValue);
}

bool TMoveOptionsFrame::PreserveTimestamps() const {
  return Shown(fTimestamps) && fTimestamps->isChecked();
}

void TMoveOptionsFrame::SetPreserveTimestamps(bool pValue) {
  fTimestamps->setChecked(pValue);
}

// Returns -1 for "do not preserve the structure", otherwise the level from 0 to 255. Zero is a
// real level, so callers must not take it for "off".
int TMoveOptionsFrame::PreserveDirectoryLevel() const {
  return fDirStructure->isChecked() ? fDirLevel->value() : -1;
}

// A value of 2 ticks the box and shows 2. With -1 the box is unticked and the spin box keeps its
// number, which is in effect again as soon as the user ticks the box.
void TMoveOptionsFrame::SetPreserveDirectoryLevel(int pValue) {
  fDirStructure->setChecked(pValue != -1);
  if (pValue != -1)
    fDirLevel->setValue(pValue);
  DirectoryStructureRule();
}

std::string TMoveOptionsFrame::LogFile() const {
  return fLogPath->Path();
}

void TMoveOptionsFrame::SetLogFile(std::string_view pValue) {
  fLogPath->SetPath(pValue);
}

std::string TMoveOptionsFrame::UndoScript() const {
  return fUndoPath->Path();
}

void TMoveOptionsFrame::SetUndoScript(std::string_view pValue) {
  fUndoPath->SetPath(pValue);
}

// --- Record ---------------------------------------------------------------------------------

void TMoveOptionsFrame::Apply(const TFileOperationOptions& pOptions) {
  // The type has to come first: selecting it loads the stored destination of that type, which
  // would otherwise overwrite the record's own destination set in the next step.
  SetMoveType(pOptions.OperationType);
  SetMovePath(pOptions.Destination);
  SetDeleteEmptyFoldersAfterMove(pOptions.Flags.Contains(TFileOperationFlag::DeleteEmptyFolders));
  SetKeepOriginalItemsAfterZip(pOptions.Flags.Contains(TFileOperationFlag::KeepAfterZip));
  SetPreservePermissions(pOptions.Flags.Contains(TFileOperationFlag::PreservePermissions));
  SetPreserveTimestamps(pOptions.Flags.Contains(TFileOperationFlag::PreserveTimestamps));
  // In a move, a shortcut or link takes precedence over the flag for empty directories applied
  // above: the rule called by this setter removes that tick again.
  SetMoveLeaveLinkType(pOptions.GetLinkType());
  SetFileCollisionBehavior(pOptions.CollisionBehavior);
  SetLogFile(pOptions.LogFileName);
  fLog->setChecked(pOptions.CreateLogFile);
  SetUndoScript(pOptions.UndoScriptName);
  fUndo->setChecked(pOptions.CreateUndoScript);
  SetPreserveDirectoryLevel(pOptions.PreserveDirLevel);
  // Setting the log and undo boxes from code emits no clicked signal, so their path edits are
  // enabled or disabled only here.
  UpdateControls();
}

void TMoveOptionsFrame::AssignTo(TFileOperationOptions& pOptions) const {
  // A remote destination keeps its path as written: the roots' items and
  // storages take the names as they are (an encoded "%20" would be a name).
  pOptions.Destination = fDestinationURL.Protocol == "file"
                             ? fDestinationURL.AsUrl(TURLCompareOption::IgnoreProtocol)
                             : fDestinationURL.AsUrl(TURLCompareOption::DontEncodePath);
  pOptions.Flags = MoveFlags();
  pOptions.OperationType = MoveType();
  pOptions.CollisionBehavior = FileCollisionBehavior();
  // The name is passed on even when the box is unticked, so it is back in the field when the
  // record is applied again.
  pOptions.LogFileName = LogFile();
  // A ticked box without a name counts as no log. CheckedBoxWithoutFileName lets the caller tell
  // the user about that case beforehand.
  pOptions.CreateLogFile = fLog->isChecked() && !LogFile().empty();
  pOptions.UndoScriptName = UndoScript();
  pOptions.CreateUndoScript = fUndo->isChecked() && !UndoScript().empty();
  pOptions.PreserveDirLevel = PreserveDirectoryLevel();
}

// For "Pass items to executable" the destination field holds the program, so a path is needed
// there as well; only deletion and "No operation" do without one.
bool TMoveOptionsFrame::DestinationPathNeeded() const {
  return !fDelete->isChecked() && !fNoOperation->isChecked();
}

// Returns the caption of the first offending box for a message, the log before the undo script, or
// an empty string if neither lacks a name. The undo box counts only while its row is shown, so a
// tick left over from a move does not hold up a deletion.
std::string TMoveOptionsFrame::CheckedBoxWithoutFileName() const {
  if (Shown(fLoggingGroup) && fLog->isChecked() && LogFile().empty())
    return WithoutAmpersands(fLog->text());
  if (Shown(fLoggingGroup) && Shown(fUndoRow) && fUndo->isChecked() && UndoScript().empty())
    return WithoutAmpersands(fUndo->text());
  return {};
}

// Lists the captions of the ticked options that a remote destination does not support, ready for a
// question to the user; an empty list means there is nothing to ask. The permissions box must also
// be enabled, because without administrator rights its tick has no effect.
std::vector<std::string> TMoveOptionsFrame::UnsupportedRemoteOptions() const {
  std::vector<std::string> list;
  if (Shown(fShortcutRow) && fLeaveShortcut->isChecked())
    list.push_back(WithoutAmpersands(fLeaveShortcutKind->currentText()));
  if (Shown(fPermissions) && fPermissions->isChecked() && fPermissions->isEnabled())
    list.push_back(WithoutAmpersands(fPermissions->text()));
  if (Shown(fTimestamps) && fTimestamps->isChecked())
    list.push_back(WithoutAmpersands(fTimestamps->text()));
  if (Shown(fUndoRow) && fUndo->isChecked())
    list.push_back(WithoutAmpersands(fUndo->text()));
  return list;
}

// --- Rules ----------------------------------------------------------------------------------

bool TMoveOptionsFrame::Admin() const {
  return IsUserAnAdmin ? IsUserAnAdmin() : TSystem::IsAdministrator();
}

// Names the setting that holds the destination of the current type. Copy reads "MovePath" but gets
// no key for writing: it starts with the last move destination and never replaces it. Deletion and
// "No operation" have no key either way, so an empty result means neither load nor store.
std::string TMoveOptionsFrame::DestinationKey(bool pForWriting) const {
  if (fMove->isChecked() || (!pForWriting && fCopy->isChecked()))
    return "MovePath";
  if (fZip->isChecked())
    return "ZipPath";
  if (fExec->isChecked())
    return "ExecPath";
  return {};
}

// Loads the destination of the newly selected type and sets up the path edit for it, then
// refreshes the controls. Copy is treated as a move here: same key, same default folder, folder
// mode on. Without a key, as for deletion, the text stays untouched in the field.
void TMoveOptionsFrame::MoveTypeRadioButtonClick() {
  const std::string key = DestinationKey(false);
  if (!key.empty()) {
    TFileOperationType type = TFileOperationType::ExecOperation;
    if (fMove->isChecked() || fCopy->isChecked())
      type = TFileOperationType::MoveOperation;
    else if (fZip->isChecked())
      type = TFileOperationType::ZipOperation;
    const std::string fallback = DefaultDestination(type);
    TVellGlobalOptions* options = Options();
    // The stored value is stripped on reading as well, so credentials that are in the settings for
    // whatever reason do not appear in the field.
    SetMovePath(options ? StripStoredCredentials(options->ReadString(key, fallback)) : fallback);
    fPathEdit->SetFolderMode(type == TFileOperationType::MoveOperation);
    if (type == TFileOperationType::MoveOperation) {
      fPathEdit->FileFilter.clear();
      fPathEdit->DefaultExt.clear();
    } else if (type == TFileOperationType::ZipOperation) {
      fPathEdit->FileFilter = cZipFilter;
      fPathEdit->DefaultExt = "zip";
    } else {
      fPathEdit->FileFilter = cExecFilter;
      fPathEdit->DefaultExt = "";
    }
  }
  UpdateControls();
}

// Derives visibility and enabled states from the radio buttons and boxes alone, so it can be
// called at any time and repeatedly. The hidden states are more than looks: several getters and
// the checks before a run read them through Shown, so a change here can alter the options a run
// receives.
void TMoveOptionsFrame::UpdateControls() {
  const bool move = fMove->isChecked(), copy = fCopy->isChecked(), del = fDelete->isChecked(),
             zip = fZip->isChecked(), exec = fExec->isChecked();
  fExistingRow->setHidden(!(move || copy || zip));
  fShortcutRow->setHidden(!move);
  fZipKeep->setHidden(!zip);
  fRecycle->setHidden(!del);
  fDeleteEmpty->setHidden(!(move || del || zip));
  fPermissions->setHidden(!(move || copy));
  fTimestamps->setHidden(!(move || copy));
  fDirLevelRow->setHidden(!(move || copy || zip));
  fOptionsGroup->setHidden(exec);
  fDestinationRow->setHidden(!(move || copy || zip || exec));
  fLoggingGroup->setHidden(!(move || copy || del || zip || exec));
  fUndoRow->setHidden(!(move || copy));
  LeaveShortcutRule();
  DirectoryStructureRule();
  if (Admin()) {
    fPermissions->setText(Tr(cPermissionsCaption));
    fPermissions->setEnabled(true);
  } else {
    fPermissions->setText(Tr(cPermissionsCaption) + " " + Tr("(Admin-Mode only)"));
    fPermissions->setEnabled(false);
  }
  fLogPath->setEnabled(fLog->isChecked());
  fUndoPath->setEnabled(fUndo->isEnabled() && fUndo->isChecked());
}

// A shortcut or link left behind means the source folder is not empty, so a move that leaves one
// unticks and locks the box for empty directories. The tick does not return when the shortcut is
// switched off later. For a move without a shortcut, a deletion, or a ZIP run that removes the
// originals the box is enabled; for a copy it is not.
void TMoveOptionsFrame::LeaveShortcutRule() {
  fLeaveShortcutKind->setEnabled(fLeaveShortcut->isEnabled() && fLeaveShortcut->isChecked());
  const bool shortcut = fLeaveShortcut->isChecked() && fMove->isChecked();
  if (shortcut)
    fDeleteEmpty->setChecked(false);
  const bool enabled = (fMove->isChecked() && !shortcut) || fDelete->isChecked() ||
                       (fZip->isChecked() && !fZipKeep->isChecked());
  fDeleteEmpty->setEnabled(enabled);
}

void TMoveOptionsFrame::DirectoryStructureRule() {
  fDirLevel->setEnabled(fDirStructure->isEnabled() && fDirStructure->isChecked());
}

// Keeps fDestinationURL, the destination AssignTo hands on, in step with the text. It always
// starts from the text alone, so editing the field after browsing drops the credentials that came
// with the browser's choice.
void TMoveOptionsFrame::DestinationChanged() {
  const std::string text = fPathEdit->Path();
  if (TURL::IsURL(text) && TURL::TryParse(text, fDestinationURL))
    return;
  // A text that is no URL keeps nothing of an earlier one.
  fDestinationURL = TURL::Empty();
  fDestinationURL.Assign(text);
  fDestinationURL.Username.clear();
  fDestinationURL.Password.clear();
}

// Stores the destination for the next time the type is selected, without credentials. In copy mode
// the key is empty and nothing is written.
void TMoveOptionsFrame::DestinationLeft() {
  TVellGlobalOptions* options = Options();
  const std::string key = DestinationKey(true);
  if (options && !key.empty())
    options->WriteString(key, StripStoredCredentials(fPathEdit->Path()));
}

// Offers the selection of a destination for move, copy and ZIP. For an executable it returns with
// pAllowOpen unchanged, leaving the click to the path edit; otherwise it clears the flag because
// the selection happens here. The BrowseDestination callback comes first, then a registered
// browser, then the plain Qt dialogs.
void TMoveOptionsFrame::Browse(bool& pAllowOpen) {
  if (!(fMove->isChecked() || fCopy->isChecked() || fZip->isChecked()))
    return;
  pAllowOpen = false;
  TURL chosen;
  if (BrowseDestination) {
    chosen = BrowseDestination(fDestinationURL);
  } else if (TVellGlobalContainer::Global().IsRegistered<IScanTargetBrowser>()) {
    TScanTargetBrowserProperties properties;
    properties.DialogTitle = "Destination folder selection";
    properties.HeaderTitle = "Select the destination folder";
    properties.HeaderDescription = "This dialog assists in selecting the target of the file "
                                   "operation and configuring it correctly.";
    properties.OkButtonCaption = "&OK";
    properties.TargetGroupTitle = "Destination path";
    properties.TypeGroupTitle = "Destination type";
    properties.LocationGroupTitle = "Destination position";
    properties.InitialURL = fDestinationURL.AsUrl();
    properties.HideScanSharepointSiteCollections = true;
    properties.HideOptionalSharepointPathEdit = true;
    // The cast gives null both for missing options and for options of another class; the URL field
    // is then not offered.
    auto* disk = dynamic_cast<TVELLDiskSpaceGlobalOptions*>(TVellGlobalOptions::Instance());
    properties.ShowURLInputField = disk && disk->IsExpertMode();
    chosen = TVellGlobalContainer::Global().Resolve<IScanTargetBrowser>()->Browse(properties);
  } else {
    // A ZIP target is a file that may not exist yet, hence the save dialog; move and copy need an
    // existing folder. Both return an empty string when the user cancels.
    const QString path =
        fZip->isChecked()
            ? QFileDialog::getSaveFileName(this, "Destination", QString(), "ZIP archives (*.zip)")
            : QFileDialog::getExistingDirectory(this, "Destination");
    if (path.isEmpty())
      return;
    chosen = TURL::Empty();
    chosen.Assign(path.toStdString());
  }
  // An empty URL means that nothing was chosen, so the field and the destination stay as they
  // were.
  if (chosen.IsEmpty())
    return;
  // The text must be set before the URL is assigned below. Setting it can raise OnChange, and
  // DestinationChanged would then rebuild fDestinationURL from the text, which has no credentials;
  // in the reverse order they would be lost.
  fPathEdit->SetPath(
      chosen.Protocol == "file"
          ? chosen.AsUrl({TURLCompareOption::IgnoreCredentials, TURLCompareOption::IgnoreProtocol})
          : chosen.AsUrl(TURLCompareOption::IgnoreCredentials));
  // The browser's choice whole, so credentials chosen there reach the run.
  fDestinationURL = chosen;
}

} // namespace norvane
