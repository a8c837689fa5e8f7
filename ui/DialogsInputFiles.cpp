// The file dialogs of DialogsInput.h: Qt's own file dialog (not the
// desktop's, which has no room for the program's extras) with check boxes,
// a radio group and action buttons in a row below the file name.
#include "concurrency/Dispatcher.h"
#include "foundation/FileTypeMasks.h"
#include "foundation/PathUtils.h"
#include "foundation/StringUtils.h"
#include "platform/Exceptions.h"
#include "settings/GlobalOptionsCommon.h"
#include "ui/DialogsInput.h"
#include "ui/Style.h"
#include "ui/detail/Translation.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {

using detail::ToQ;

namespace {

// Exclusive upper bound of the ordinal scans in this file, so ffUndefined itself is never found as
// a type.
constexpr uint8_t kLastFilter = static_cast<uint8_t>(TFileFilter::ffUndefined);

/// The lowest defined type that a mask text names; ffUndefined when none.
TFileFilter TypeOfMasks(std::string_view pMasks) {
  // A mask text can belong to several types. The scan runs upward from ordinal 0 and takes the
  // first hit, so the order of the enumerators decides between them.
  const TFileFilters types = TFileTypesHelper::FromMasks(pMasks);
  for (uint8_t ordinal = 0; ordinal < kLastFilter; ++ordinal)
    if (types.Contains(static_cast<TFileFilter>(ordinal)))
      return static_cast<TFileFilter>(ordinal);
  return TFileFilter::ffUndefined;
}

// An empty mask counts as all files too. The comparison is exact: a list such as "*.*;*.txt" is
// not taken for all files.
bool IsAllFilesMask(std::string_view pMask) {
  return pMask.empty() || pMask == "*.*";
}

/// A type entry as Qt's dialog takes it: "Caption (*.a *.b)".
QString QtNameFilter(const TFileTypeItem& pItem) {
  // The display name may already end in its mask. "Text (*.txt)" with the mask "*.txt" is cut back
  // to "Text" first, otherwise the mask would appear twice. A name that consists of nothing but
  // the suffix is kept, so the caption does not become empty.
  std::string caption = pItem.DisplayName;
  const std::string suffix = " (" + pItem.FileMask + ")";
  if (caption.size() > suffix.size() && caption.ends_with(suffix))
    caption.resize(caption.size() - suffix.size());
  std::string patterns = pItem.FileMask;
  // Qt separates the patterns within the parentheses by blanks, the masks here by semicolons:
  // "*.a;*.b" becomes "*.a *.b".
  std::replace(patterns.begin(), patterns.end(), ';', ' ');
  return ToQ(caption + " (" + patterns + ")");
}

std::string FromQ(const QString& pText) {
  return pText.toStdString();
}

/// The folder and the name of a native path ("" and the text without "/").
std::string FolderOf(std::string_view pPath) {
  // The slash stays with the folder, so "/a.txt" gives the root "/" and not an empty text, which
  // Execute would take as "no folder known".
  const size_t slash = pPath.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(pPath.substr(0, slash + 1));
}
std::string LeafOf(std::string_view pPath) {
  const size_t slash = pPath.rfind('/');
  return std::string(slash == std::string_view::npos ? pPath : pPath.substr(slash + 1));
}

} // namespace

// --- TVELLCheckBoxOpenDialog -----------------------------------------------------------

TVELLCheckBoxOpenDialog::TVELLCheckBoxOpenDialog(QObject* pOwner) : QObject(pOwner) {}

TVELLCheckBoxOpenDialog::~TVELLCheckBoxOpenDialog() = default;

void TVELLCheckBoxOpenDialog::AddCheckBox(std::string_view pCaption, bool pChecked) {
  // Captions and check states are parallel lists, and both grow only here. The setters rely on
  // their equal length when they index one after checking the size of the other.
  fCheckBoxCaptions.emplace_back(pCaption);
  fCheckBoxCheckStates.push_back(pChecked);
}

std::string TVELLCheckBoxOpenDialog::GetCheckBoxCaption(int pIndex) const {
  if (pIndex < 0 || pIndex >= CheckBoxCount())
    return {};
  return fCheckBoxCaptions[static_cast<size_t>(pIndex)];
}

bool TVELLCheckBoxOpenDialog::GetCheckBoxCheckState(int pIndex) const {
  if (pIndex < 0 || pIndex >= CheckBoxCount())
    return false;
  return fCheckBoxCheckStates[static_cast<size_t>(pIndex)];
}

void TVELLCheckBoxOpenDialog::SetCheckBoxCaption(std::string_view pCaption, int pIndex) {
  if (pIndex < 0)
    return;
  // Setting index 2 on an empty list creates three boxes; 0 and 1 stay without a caption and
  // therefore hidden.
  while (CheckBoxCount() <= pIndex)
    AddCheckBox({}, false);
  fCheckBoxCaptions[static_cast<size_t>(pIndex)] = pCaption;
}

void TVELLCheckBoxOpenDialog::SetCheckBoxCheckState(bool pChecked, int pIndex) {
  if (pIndex < 0)
    return;
  while (CheckBoxCount() <= pIndex)
    AddCheckBox({}, false);
  fCheckBoxCheckStates[static_cast<size_t>(pIndex)] = pChecked;
}

void TVELLCheckBoxOpenDialog::InitCheckBoxes(std::string_view pCheckBoxCaption1, bool pCheckState1,
                                             std::string_view pCheckBoxCaption2,
                                             bool pCheckState2) {
  // Overwrites the first two boxes only. Boxes added beyond them keep their captions and states.
  SetCheckBoxCaption(pCheckBoxCaption1, 0);
  SetCheckBoxCheckState(pCheckState1, 0);
  SetCheckBoxCaption(pCheckBoxCaption2, 1);
  SetCheckBoxCheckState(pCheckState2, 1);
}

void TVELLCheckBoxOpenDialog::Initialize(std::string_view pDefaultExt, TFileFilters pFilters,
                                         std::string_view pCheckBoxCaption1, bool pCheckState1,
                                         std::string_view pCheckBoxCaption2, bool pCheckState2) {
  // With an unchanged extension the name survives, so a dialog that is initialized again offers
  // the file chosen last time.
  if (pDefaultExt != DefaultExtension) {
    DefaultExtension = pDefaultExt;
    FileName.clear();
  }
  SetFileFilters(pFilters);
  InitCheckBoxes(pCheckBoxCaption1, pCheckState1, pCheckBoxCaption2, pCheckState2);
}

void TVELLCheckBoxOpenDialog::SetFileFilters(TFileFilters pFilters) {
  // Keeps the rule that the file type is either undefined or one of the offered types. The set is
  // replaced first because the check has to run against the new one.
  fFileTypes = pFilters;
  if (fFileType != TFileFilter::ffUndefined && !fFileTypes.Contains(fFileType))
    fFileType = TFileFilter::ffUndefined;
}

void TVELLCheckBoxOpenDialog::SetFileType(TFileFilter pFileType) {
  fFileType = pFileType;
  // ffUndefined means "no choice" and must not become an offered type itself.
  if (pFileType != TFileFilter::ffUndefined)
    fFileTypes.Include(pFileType);
}

std::string TVELLCheckBoxOpenDialog::FileFilterString() const {
  return TFileFilterUtils::GetFilterString(fFileTypes, false);
}

void TVELLCheckBoxOpenDialog::SetFileFilterString(std::string_view pFilter) {
  // Captions and masks alternate; the masks name the types.
  TFileFilters filters;
  // In "Text|*.txt|All|*.*" the masks are parts 1 and 3, hence the start at 1 and the step of 2. A
  // last caption without a mask is ignored.
  const std::vector<std::string> parts = SplitToList(pFilter, "|", false);
  for (size_t i = 1; i < parts.size(); i += 2) {
    const TFileFilters types = TFileTypesHelper::FromMasks(parts[i]);
    for (uint8_t ordinal = 0; ordinal < kLastFilter; ++ordinal)
      if (types.Contains(static_cast<TFileFilter>(ordinal)))
        filters.Include(static_cast<TFileFilter>(ordinal));
  }
  // Goes through the setter so that a file type missing from the parsed set is reset.
  SetFileFilters(filters);
}

void TVELLCheckBoxOpenDialog::AssignProperties(const TVellSaveDialogProperties& pProperties) {
  InitCheckBoxes(pProperties.CheckBoxCaption1, pProperties.CheckState1,
                 pProperties.CheckBoxCaption2, pProperties.CheckState2);
  // The flags are added to those already set, so the properties can switch options on but cannot
  // clear a default of the constructor.
  Options |= pProperties.Options;
  // The filters come before the type: SetFileType adds the selected type to the set, and replacing
  // the set afterwards could drop it again.
  SetFileFilters(pProperties.FileFilters);
  SetFileType(pProperties.FileFilterSelected);
  Title = pProperties.Title;
  DefaultExtension = !pProperties.DefaultExtension.empty()
                         ? pProperties.DefaultExtension
                         : TFileTypeHelper::GetDefaultExtension(pProperties.FileFilterSelected);
  FileName = std::string(Trim(pProperties.FileName));
  DefaultFolder = pProperties.DefaultFolder;
}

void TVELLCheckBoxOpenDialog::PrepareFileTypes() {
  // The fallback is stored in the set, so FileFilters reports all files from then on. With extra
  // name filters there is already something to offer, and the set may stay empty.
  if (fFileTypes.Empty() && ExtraNameFilters.empty())
    fFileTypes = {TFileFilter::ffAllFiles};
  if (fFileType == TFileFilter::ffUndefined) {
    fItems = TFileTypesHelper::FillItems(fFileTypes);
  } else {
    fItems = TFileTypesHelper::FillItemsWithDefault(fFileTypes, fFileType);
  }
  // Execute lists the extra filters first and preselects the first entry. With extras that entry
  // is none of fItems, which -1 expresses.
  fSelectedItem = ExtraNameFilters.empty() ? 0 : -1;
  if (DefaultExtension.empty() && fFileType != TFileFilter::ffAllFiles &&
      fFileType != TFileFilter::ffUndefined)
    DefaultExtension = TFileTypeHelper::GetDefaultExtension(fFileType);
}

TFileFilter TVELLCheckBoxOpenDialog::GetSeletedFileType() const {
  // The index is negative when an extra name filter was chosen. Such a filter names no program
  // type, so the preset type answers.
  if (fSelectedItem < 0 || fSelectedItem >= static_cast<int>(fItems.size()))
    return fFileType;
  const TFileFilter type = IsAllFilesMask(fItems[static_cast<size_t>(fSelectedItem)].FileMask)
                               ? TFileFilter::ffAllFiles
                               : TypeOfMasks(fItems[static_cast<size_t>(fSelectedItem)].FileMask);
  if (type == TFileFilter::ffAllFiles || type == TFileFilter::ffUndefined)
    return fFileType;
  return type;
}

void TVELLCheckBoxOpenDialog::AddExtras(QFileDialog& pDialog) {
  const bool anyCheckBox =
      std::any_of(fCheckBoxCaptions.begin(), fCheckBoxCaptions.end(),
                  [](const std::string& pCaption) { return !pCaption.empty(); });
  // A QPointer turns null when its action is destroyed, so actions that have gone by now do not
  // count.
  bool anyAction = false;
  for (const QPointer<QAction>& action : fAdditionalActions)
    anyAction = anyAction || action;
  if (fRadioGroupCaptions.empty() && !anyCheckBox && !anyAction)
    return;
  // Qt's widget-based file dialog lays itself out in a grid. This works only after Execute has
  // turned the native dialog off.
  auto* grid = qobject_cast<QGridLayout*>(pDialog.layout());
  if (!grid)
    return; // a dialog without room for extras shows without them
  // Owned by the dialog and destroyed with it. The connections below write into this object's
  // lists, which is how the choices outlive the dialog.
  auto* extras = new QWidget(&pDialog);
  extras->setObjectName(QStringLiteral("Extras"));
  auto* column = new QVBoxLayout(extras);
  column->setContentsMargins(0, 0, 0, 0);
  if (!fRadioGroupCaptions.empty()) {
    auto* radios = new QHBoxLayout();
    for (size_t i = 0; i < fRadioGroupCaptions.size(); ++i) {
      auto* radio = new QRadioButton(ToQ(fRadioGroupCaptions[i]), extras);
      radio->setObjectName(QStringLiteral("RadioButton%1").arg(i));
      // Checked before the signal is connected, so building the group does not run the handler. An
      // index outside the list leaves all buttons unchecked.
      radio->setChecked(static_cast<int>(i) == fSelectedRadioGroupIndex);
      // Switching emits toggled for two buttons, the one released and the one pressed; only the
      // pressed one may store its index.
      connect(radio, &QRadioButton::toggled, this, [this, i](bool pChecked) {
        if (pChecked)
          fSelectedRadioGroupIndex = static_cast<int>(i);
      });
      radios->addWidget(radio);
    }
    radios->addStretch(1);
    column->addLayout(radios);
  }
  for (size_t i = 0; i < fCheckBoxCaptions.size(); ++i) {
    // Object names and stored states use the index in the full list: with the captions "" and
    // "Zip" the only box shown is "CheckBox1".
    if (fCheckBoxCaptions[i].empty())
      continue;
    auto* box = new QCheckBox(ToQ(fCheckBoxCaptions[i]), extras);
    box->setObjectName(QStringLiteral("CheckBox%1").arg(i));
    box->setChecked(fCheckBoxCheckStates[i]);
    // The state is stored at each click, not on confirmation, so it stays changed in this object
    // when the dialog is cancelled.
    connect(box, &QCheckBox::toggled, this,
            [this, i](bool pChecked) { fCheckBoxCheckStates[i] = pChecked; });
    column->addWidget(box);
  }
  if (anyAction) {
    auto* buttons = new QHBoxLayout();
    for (size_t i = 0; i < fAdditionalActions.size(); ++i) {
      QAction* action = fAdditionalActions[i];
      if (!action)
        continue;
      auto* button = new QPushButton(action->text(), extras);
      button->setObjectName(QStringLiteral("ActionButton%1").arg(i));
      // Push buttons in a dialog are auto-default: with the focus on it, such a button would take
      // the Enter key instead of the dialog's own default button.
      button->setAutoDefault(false);
      // Read once while building; the button does not follow later changes of the action's enabled
      // state.
      button->setEnabled(action->isEnabled());
      // The action is not owned and may be destroyed while the dialog is open; a click then does
      // nothing.
      QPointer<QAction> guarded = action;
      connect(button, &QPushButton::clicked, this, [guarded] {
        if (guarded)
          guarded->trigger();
      });
      buttons->addWidget(button);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
  }
  // The row count is the index of the next free row: below rows 0 to 3 the extras go into row 4,
  // across all columns.
  grid->addWidget(extras, grid->rowCount(), 0, 1, grid->columnCount());
}

bool TVELLCheckBoxOpenDialog::Execute(QWidget* pParent) {
  if (!TDispatcher::IsMainThread())
    throw EInvalidOperation("A file dialog can only be shown from the main thread.");
  // Runs before the no-GUI exit, so the type entries and the default extension are set even if
  // nothing is shown. Clearing fFiles keeps the result of an earlier show from passing for this
  // one.
  PrepareFileTypes();
  fFiles.clear();
  if (TVELLCommonGlobalOptions::NoGUIMode())
    return false;
  QFileDialog dialog(pParent, ToQ(Title));
  dialog.setObjectName(IsSaveDialog() ? QStringLiteral("SaveDialog")
                                      : QStringLiteral("OpenDialog"));
  // Needed before AddExtras, because a native dialog has no Qt layout that could take them.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (IsSaveDialog()) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt asks before overwriting unless told not to, so the flag is passed on inverted.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (Options & fdoOverWritePrompt) == 0);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The first matching flag wins: fdoPickFolders together with fdoAllowMultiSelect picks one
    // folder.
    if (Options & fdoPickFolders)
      dialog.setFileMode(QFileDialog::Directory);
    else if (Options & fdoAllowMultiSelect)
      dialog.setFileMode(QFileDialog::ExistingFiles);
    else if (Options & fdoFileMustExist)
      dialog.setFileMode(QFileDialog::ExistingFile);
    else
      dialog.setFileMode(QFileDialog::AnyFile);
  }
  // Added to Qt's current filter; setting Hidden alone would lose the flags that list files and
  // folders.
  if (Options & fdoForceShowHidden)
    dialog.setFilter(dialog.filter() | QDir::Hidden);
  if (!OkButtonLabel.empty())
    dialog.setLabelText(QFileDialog::Accept, ToQ(OkButtonLabel));
  if (!FileNameLabel.empty())
    dialog.setLabelText(QFileDialog::FileName, ToQ(FileNameLabel));

  // The order, extras first and then fItems, is what the index calculation after the dialog relies
  // on.
  QStringList filters;
  for (const std::string& extra : ExtraNameFilters)
    filters << ToQ(extra);
  for (const TFileTypeItem& item : fItems)
    filters << QtNameFilter(item);
  dialog.setNameFilters(filters);
  if (!filters.isEmpty())
    dialog.selectNameFilter(filters.front());

  // An explicit folder wins over the one in FileName. Only the leaf is selected below, since a
  // full path would move the dialog to its own folder.
  const std::string folder = !DefaultFolder.empty() ? DefaultFolder : FolderOf(FileName);
  if (!folder.empty())
    dialog.setDirectory(ToQ(folder));
  if (!FileName.empty())
    dialog.selectFile(ToQ(LeafOf(FileName)));
  AddExtras(dialog);
  // Sized after the extras are in, so that the size hint includes them; 720 by 480, scaled, is the
  // minimum.
  dialog.resize(std::max(dialog.sizeHint().width(), ScaleToControlDpi(&dialog, 720)),
                std::max(dialog.sizeHint().height(), ScaleToControlDpi(&dialog, 480)));

  if (dialog.exec() != QDialog::Accepted)
    return false;
  for (const QString& file : dialog.selectedFiles())
    fFiles.push_back(FromQ(file));
  FileName = fFiles.empty() ? std::string() : fFiles.front();
  const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
  // Converts the position in the whole filter list to one in fItems. With two extra filters,
  // position 3 gives item 1, while 0 and 1 give -2 and -1; negative means an extra filter.
  fSelectedItem =
      chosen < 0 ? 0 : static_cast<int>(chosen) - static_cast<int>(ExtraNameFilters.size());
  return !FileName.empty();
}

std::string TVELLCheckBoxOpenDialog::JoinFileNames(const std::vector<std::string>& pFiles) {
  std::string result;
  for (size_t i = 0; i < pFiles.size(); ++i) {
    if (i > 0)
      result += ';';
    const std::string& file = pFiles[i];
    // The files a.txt and my "x".txt become a.txt;"my ""x"".txt": the second is quoted as a whole
    // and its inner quotes are doubled, so that a semicolon within a name can be told from a
    // separator.
    if (file.find_first_of(";\" ") == std::string::npos) {
      result += file;
      continue;
    }
    result += '"';
    for (char c : file) {
      if (c == '"')
        result += '"';
      result += c;
    }
    result += '"';
  }
  return result;
}

bool TVELLCheckBoxOpenDialog::ShowCheckBoxDialog(QWidget* pOwner,
                                                 TVellSaveDialogProperties& pProperties,
                                                 QAction* pCustomAction) {
  TVELLCheckBoxOpenDialog dialog;
  dialog.AssignProperties(pProperties);
  if (pCustomAction)
    dialog.AdditionalActions().push_back(pCustomAction);
  if (!dialog.Execute(pOwner))
    return false;
  pProperties.FileName = (pProperties.Options & fdoAllowMultiSelect) != 0
                             ? JoinFileNames(dialog.Files())
                             : dialog.FileName;
  pProperties.FileFilterSelected = dialog.FileType();
  pProperties.CheckState1 = dialog.Checked1();
  pProperties.CheckState2 = dialog.Checked2();
  return true;
}

// --- TVELLCheckBoxSaveDialog -----------------------------------------------------------

TVELLCheckBoxSaveDialog::TVELLCheckBoxSaveDialog(QObject* pOwner)
    : TVELLCheckBoxOpenDialog(pOwner) {
  // Replaces the base class's flags instead of adding to them: the target of a save need not
  // exist, so fdoFileMustExist has to go.
  Options = fdoOverWritePrompt | fdoPathMustExist | fdoNoReadOnlyReturn;
}

TVELLCheckBoxSaveDialog::TVELLCheckBoxSaveDialog(QObject* pOwner,
                                                 const TVellSaveDialogProperties& pProperties,
                                                 QAction* pCustomAction)
    : TVELLCheckBoxSaveDialog(pOwner) {
  // The delegated constructor has set the save flags by now, and AssignProperties adds the
  // caller's to them.
  AssignProperties(pProperties);
  if (pCustomAction)
    AdditionalActions().push_back(pCustomAction);
}

bool TVELLCheckBoxSaveDialog::NameMatchesFileType(std::string_view pFileName,
                                                  TFileFilter pFileType) {
  // A type without masks matches no name. Only the leaf is compared, so dots in folder names play
  // no part.
  const std::string masks = TFileTypeHelper::GetMasks(pFileType);
  return !masks.empty() && MatchesExtensionMask(LeafOf(pFileName), masks);
}

TVELLCheckBoxSaveDialog::TChoice
TVELLCheckBoxSaveDialog::ResolveChoice(std::string_view pFileName, std::string_view pSelectedMask,
                                       const std::vector<TFileTypeItem>& pItems,
                                       TFileFilters pFilters, TFileFilter pFileType) {
  TChoice choice{std::string(pFileName), pFileType};
  const bool allFiles = IsAllFilesMask(pSelectedMask);
  if (!allFiles) {
    choice.FileType = TypeOfMasks(pSelectedMask);
  } else {
    // Under "all files" the name itself may tell the type, but it counts only if it is among the
    // offered ones. Otherwise the first entry decides, and without entries pFileType stays.
    const TFileFilter named = TFileFilterUtils::GetFileType(pFileName);
    if (named != TFileFilter::ffUndefined && pFilters.Contains(named))
      choice.FileType = named;
    else if (!pItems.empty())
      choice.FileType = IsAllFilesMask(pItems.front().FileMask)
                            ? TFileFilter::ffAllFiles
                            : TypeOfMasks(pItems.front().FileMask);
    // The user asked for no particular type: the name stays as typed.
    return choice;
  }
  // For a type with the masks "*.jpg;*.jpeg" and the default "jpg", "a.jpeg" matches and stays,
  // while "a" is given the extension. An empty extension or "*" offers nothing to append.
  const std::string extension = TFileTypeHelper::GetDefaultExtension(choice.FileType);
  if (!extension.empty() && extension != "*" &&
      !NameMatchesFileType(choice.FileName, choice.FileType))
    choice.FileName = TPath::EnsureFileExtension(choice.FileName, extension);
  return choice;
}

bool TVELLCheckBoxSaveDialog::Execute(QWidget* pParent) {
  if (!TVELLCheckBoxOpenDialog::Execute(pParent))
    return false;
  // An extra name filter leaves a negative index and is treated as all files, so the name is not
  // changed to fit a program type.
  const std::string mask = fSelectedItem >= 0 && fSelectedItem < static_cast<int>(fItems.size())
                               ? fItems[static_cast<size_t>(fSelectedItem)].FileMask
                               : std::string("*.*");
  const TChoice choice = ResolveChoice(FileName, mask, fItems, FileFilters(), FileType());
  // An undefined result keeps the earlier type. Any other is also added to the offered types and
  // so remains for the next show.
  if (choice.FileType != TFileFilter::ffUndefined)
    SetFileType(choice.FileType);
  FileName = choice.FileName;
  // Keeps Files() in step with FileName, which may just have received an extension.
  if (!fFiles.empty())
    fFiles.front() = FileName;
  return true;
}

bool TVELLCheckBoxSaveDialog::ShowCheckBoxDialog(QWidget* pOwner,
                                                 TVellSaveDialogProperties& pProperties,
                                                 QAction* pCustomAction) {
  // Static, so it hides the base class's function instead of overriding it: the class named in the
  // call decides which dialog appears.
  TVELLCheckBoxSaveDialog dialog(nullptr, pProperties, pCustomAction);
  if (!dialog.Execute(pOwner))
    return false;
  // One plain name, never the quoted list of the open dialog. The type written back is the one
  // Execute resolved from the chosen entry.
  pProperties.FileName = dialog.FileName;
  pProperties.FileFilterSelected = dialog.FileType();
  pProperties.CheckState1 = dialog.Checked1();
  pProperties.CheckState2 = dialog.Checked2();
  return true;
}

} // namespace norvane
