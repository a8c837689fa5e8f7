/*
 * Turns the rows of a list view into a report file, a mail or clipboard content. For a file or a
 * mail, the command first takes a snapshot of the view: a row source keeps the exportable columns,
 * the items and, where wanted, their pictures. That source, the medium's settings and a progress
 * control travel in one settings object to a work closure, whose outcome goes to a second closure
 * that closes the progress and reports. By default the work is queued as an asynchronous procedure
 * and the outcome comes back through the dispatcher. The row source can be read once, front to
 * back, because it gives its items away. The clipboard copy needs none of this: it reads the
 * view's cell texts directly and finishes before it returns.
 */
#include "app/ResultListExport.h"

#include "app/ResultListPrint.h"
#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingWorkItems.h"
#include "export/ExportFormatting.h"
#include "foundation/DateUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/SystemProcess.h"
#include "model/ModelRecords.h"
#include "platform/Diagnostics.h"
#include "platform/Locale.h"
#include "presenters/ListPresenter.h"
#include "presenters/viewmodels/ResultListViewModels.h"
#include "services/Localization.h"
#include "services/Progress.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/FileFilters.h"
#include "ui/Clipboard.h"
#include "ui/Dialogs.h"
#include "ui/DialogsInput.h"
#include "ui/Style.h"
#include "ui/UITypes.h"
#include "ui/VirtualStringTree.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <fmt/format.h>
#include <map>

namespace norvane {

namespace {

using VT = TViewType;

// Tests single flags instead of comparing the value, since a Qt alignment may also carry vertical
// flags: AlignRight with AlignVCenter still gives right. A value with neither the right nor the
// centre flag falls through to left.
TExportAlignment AlignmentOf(Qt::Alignment pAlignment) {
  if (pAlignment & Qt::AlignRight)
    return TExportAlignment::taRightJustify;
  if (pAlignment & Qt::AlignHCenter)
    return TExportAlignment::taCenter;
  return TExportAlignment::taLeftJustify;
}

// A column's width in characters of a text report: its pixels at about
// seven pixels a character.
int32_t WidthInCharacters(int pPixels) {
  // Integer division, then a floor: 100 pixels give 14 characters, while 20 pixels would give 2
  // and are raised to 4, so a narrow column keeps some room.
  return std::max(4, pPixels / 7);
}

// A check state of any kind other than ckChecked counts as not checked, both when the save dialog
// decides whether to offer its second box and when the row source filters the rows.
bool IsChecked(const TVirtualNode* pNode) {
  return CheckKindOf(pNode->CheckState) == TCheckKind::ckChecked;
}

// The pictures of a view's image list as PNGs, drawn on the GUI thread when
// the export starts; read-only afterwards, so any thread may ask.
class TViewPictures : public IExportIconSource {
public:
  void Add(const TVirtualTreeImages& pImages, int32_t pIndex) {
    // The constructor passes whatever the view answered, including -1 for no picture, so the range
    // is checked here. A picture already drawn is skipped: a thousand rows sharing one picture
    // cost one drawing.
    if (pIndex < 0 || pIndex >= pImages.Count() || fPngs.contains(pIndex))
      return;
    QImage image(pImages.ImageSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without the fill, the parts the picture leaves open would
    // show up as noise in the PNG.
    image.fill(Qt::transparent);
    {
      // The inner block ends the painter before the image is saved, so that drawing is complete by
      // then.
      QPainter painter(&image);
      pImages.Draw(painter, image.rect(), pIndex, false);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    fPngs.emplace(pIndex, bytes.toStdString());
  }
  // An index that was never added, such as the -1 of a row without a picture, gives an empty
  // string.
  std::string PngOf(int32_t pImageIndex) override {
    const auto found = fPngs.find(pImageIndex);
    return found == fPngs.end() ? std::string() : found->second;
  }

private:
  std::map<int32_t, std::string> fPngs;
};

// Asks for the state picture first and for the normal one only if the index is still negative; -1
// means that the cell has neither. The handler must be set, which the constructor checks before it
// asks for pictures. The ghosted answer is not used.
int32_t FirstCellImage(TVirtualStringTreeEx& pView, TVirtualNode* pNode, TColumnIndex pColumn) {
  int index = -1;
  bool ghosted = false;
  pView.OnGetImageIndex(pView, pNode, TVTImageKind::ikState, pColumn, ghosted, index);
  if (index < 0)
    pView.OnGetImageIndex(pView, pNode, TVTImageKind::ikNormal, pColumn, ghosted, index);
  return index;
}

// A colour of the list ($00BBGGRR) as the writers take it (0xRRGGBB); a
// system colour or black is the writer's own.
uint32_t ExportColorOf(TColor pColor) {
  // Any bit in the top byte marks a value that is not a plain colour, so 0 is returned before the
  // bytes are swapped.
  const auto value = static_cast<uint32_t>(pColor);
  if ((value & 0xFF000000u) != 0)
    return 0;
  // Swaps the outer two bytes and leaves green in place: $00112233 (blue 11, green 22, red 33)
  // becomes 0x332211.
  return ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
}

} // namespace

// --- The result list as a row source -------------------------------------------------------

TListViewExportSource::TListViewExportSource(TVellBaseListPresenter& pList,
                                             TVirtualStringTreeEx& pView, std::string pCaption,
                                             bool pCheckedOnly, bool pWithPictures)
    : fCaption(std::move(pCaption)) {
  // Reads all it needs from the view here, so that Next can later work on the stored items without
  // touching the view's nodes. It must therefore run where the view may be used.
  const TVirtualTreeColumns& columns = pView.Header().Columns();
  std::optional<TColumnIndex> firstColumn;
  for (TColumnIndex index : columns.GetVisibleColumns()) {
    const TShellColumnId id = pList.GetColumnId(index);
    if (!id.IsValid())
      continue;
    // Kept as the view's column index, not the position in the export, because the picture handler
    // is asked with it further down.
    if (!firstColumn)
      firstColumn = index;
    // The sort column is stored as a position in fColumns, so this has to come before the
    // push_back below. With the view's columns 0, 3 and 5 shown and the list sorted by 3, one
    // column has been added by then and the stored position is 1. A sort column that is hidden or
    // has no valid id leaves fSort as it was.
    if (index == pView.Header().SortColumn())
      fSort = TExportSort{static_cast<int32_t>(fColumns.size()),
                          pView.Header().SortDirection() == TSortDirection::sdDescending};
    const TVirtualTreeColumn& column = columns[index];
    // fColumns and fTextColumns grow together and must stay equally long: Next uses one index for
    // both.
    fColumns.push_back(TExportColumn{id, column.Text(), AlignmentOf(column.Alignment()),
                                     WidthInCharacters(column.Width()), column.Width()});
    // The list shows an item's title in its name column.
    fTextColumns.push_back(id == MetaDataColumn(VT::vt_Name) ? MetaDataColumn(VT::vt_Title) : id);
  }
  const TVirtualTreeImages* images = pView.Images();
  std::shared_ptr<TViewPictures> pictures;
  if (pWithPictures && images && pView.OnGetImageIndex && firstColumn)
    pictures = std::make_shared<TViewPictures>();
  // An upper bound: unchecked nodes and nodes without an item are left out below.
  fItems.reserve(pView.TotalCount());
  for (TVirtualNode* node = pView.GetFirst(); node; node = pView.GetNext(node)) {
    if (pCheckedOnly && !IsChecked(node))
      continue;
    if (auto item = pList.ItemOfNode(node)) {
      // An image index is pushed right after its item, even when it is -1, so that with pictures
      // on both vectors stay in step and Next finds a row's picture by the row's position.
      fItems.push_back(std::move(item));
      if (pictures) {
        fImageIndexes.push_back(FirstCellImage(pView, node, *firstColumn));
        pictures->Add(*images, fImageIndexes.back());
      }
    }
  }
  // Handed over after the last Add. From here on the pictures are just read, which is what lets
  // another thread ask for them. Without pictures the pointer is null.
  fIcons = std::move(pictures);
  fProvider = pList.GetViewModelProvider();
  fRoot = pList.GetCurrentObject();
  // Both the current object and its root may be null; fRootIsHidden then keeps its initial value.
  if (const std::shared_ptr<IHierarchicalRoot> root = fRoot ? fRoot->GetRoot() : nullptr)
    fRootIsHidden = root->GetRootState().Contains(TRootState::rsHidden);
}

// Fills pRow with the next item and returns false once the items are used up. The caller may pass
// the same row again, so each field filled here is set or cleared on every successful call. There
// is no way back: the item's reference leaves fItems when its row is read.
bool TListViewExportSource::Next(TExportRow& pRow) {
  if (fNext >= fItems.size())
    return false;
  // The reference goes with the row: what was written needs no memory.
  const std::shared_ptr<IHierarchicalObject> item = std::move(fItems[fNext]);
  // Advanced before the row is filled, so the code below finds the current row at fNext - 1. With
  // three items, the third call has fNext at 3, reads image index 2 and sets IsLast.
  ++fNext;
  pRow.Cells.resize(fTextColumns.size());
  pRow.Values.resize(pRow.WantsValues ? fColumns.size() : 0);
  for (size_t i = 0; i < fTextColumns.size(); ++i) {
    // The text comes from fTextColumns, where the name column is replaced by the title, while the
    // plain value below and the style come from fColumns and so belong to the name itself.
    pRow.Cells[i] = item->GetFormattedString(fTextColumns[i]);
    if (pRow.WantsValues)
      pRow.Values[i] = item->GetPlainValue(fColumns[i].Id);
  }
  // Without a provider the styles stay empty. Clearing first also drops the styles of the previous
  // row before the resize makes fresh ones.
  pRow.Styles.clear();
  if (fProvider) {
    pRow.Styles.resize(fColumns.size());
    for (size_t i = 0; i < fColumns.size(); ++i) {
      // The list's look over black on white, as an export starts from.
      TCustomStyleSettings style = TCustomStyleSettings::Create();
      fProvider->GetStyleSettings(item, fColumns[i].Id, fRoot, style);
      pRow.Styles[i] = TExportCellStyle{style.FontStyle.Contains(TFontStyle::fsBold),
                                        style.FontStyle.Contains(TFontStyle::fsItalic),
                                        ExportColorOf(style.FontColor)};
    }
  }
  if (pRow.WantsPath)
    pRow.Path = item->GetFullPath();
  else
    pRow.Path.clear();
  // fImageIndexes is empty when no pictures were asked for; each row then gets -1.
  pRow.ImageIndex = fNext - 1 < fImageIndexes.size() ? fImageIndexes[fNext - 1] : -1;
  pRow.Level = 0;
  pRow.IsLast = fNext == fItems.size();
  return true;
}

// --- The export command --------------------------------------------------------------------

namespace {

// These two numbers are also what the do-not-ask-again list stores as the user's answer. If they
// change, RememberedAnswer no longer recognises the stored ones and the question comes back.
constexpr int kAppendButton = 100;
constexpr int kReplaceButton = 101;

// The properties carry the proposals into the dialog and the user's choices back out. An empty
// result means that the dialog was not confirmed, and nothing is written to the options here.
std::optional<TExportTarget> ShowSaveDialog(QWidget* pParent, TFileFilters pTypes,
                                            TFileFilter pSelected, const std::string& pFileName,
                                            bool pOfferCheckedOnly) {
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  TVellSaveDialogProperties properties =
      TVellSaveDialogProperties::Create(Translate("Save Search Results"), pTypes, pSelected);
  properties.DefaultExtension = "txt";
  properties.FileName = pFileName;
  properties.DefaultFolder = options.GetLastExportPath();
  properties.CheckBoxCaption1 = Translate("O&pen file after saving");
  properties.CheckState1 = options.GetOpenSavedFiles();
  if (pOfferCheckedOnly)
    properties.CheckBoxCaption2 = Translate("Save only checked items");
  if (!TVELLCheckBoxSaveDialog::ShowCheckBoxDialog(pParent, properties))
    return std::nullopt;
  TExportTarget target;
  target.FileName = properties.FileName;
  target.FileType = properties.FileFilterSelected;
  target.OpenAfterSaving = properties.CheckState1;
  // The second box has a caption only when it is offered, so its state counts only then.
  target.CheckedOnly = pOfferCheckedOnly && properties.CheckState2;
  return target;
}

TFileExistsUserSelection AskAppendOrReplace(const std::string& pFileName, bool pOffersAppend) {
  // The question shows the name without its folder: "/data/out/list.csv" appears as "list.csv".
  const std::string name = std::filesystem::path(pFileName).filename().string();
  TTaskDialogProperties properties;
  if (pOffersAppend) {
    properties.MessageTitle = Translate("Append to file?");
    properties.MessageText =
        fmt::format(fmt::runtime(Translate("The file \"{}\" already exists.")), name) + " " +
        Translate("Would you like to append the result list to this file?");
    properties.CustomButtons().Add(Translate("Append"),
                                   Translate("Append the result list to the existing file."),
                                   kAppendButton);
    // Where appending is possible it is the default button; the other branch names cancel. Replace
    // is the default in neither case, as it discards the file's content.
    properties.DefaultButton = kAppendButton;
  } else {
    properties.MessageTitle = Translate("Overwrite the existing file?");
    properties.MessageText =
        fmt::format(fmt::runtime(Translate("The file \"{}\" already exists.")), name);
    properties.DefaultButton = mrCancel;
  }
  properties.CustomButtons().Add(
      Translate("Replace"), Translate("Replace the content of the existing file."), kReplaceButton);
  properties.CommonButtons = TVellDialogButtons{TVellDialogButton::dbAbort};
  properties.DialogCaption = Translate("Warning");
  properties.IconType = TVellDialogIcon::diWarning;
  properties.CheckBoxMessage = Translate("&Do not show again");
  properties.CheckState = false;
  const int answer = TDialog::ShowTaskDialog(properties);
  // Any answer besides the two custom buttons becomes Abort, so a dialog that was merely closed
  // never touches the file.
  const TFileExistsUserSelection result = answer == kAppendButton ? TFileExistsUserSelection::Append
                                          : answer == kReplaceButton
                                              ? TFileExistsUserSelection::Overwrite
                                              : TFileExistsUserSelection::Abort;
  // An abort is not remembered, even with the box ticked. The options or their list may be
  // missing; the answer then holds for this one export.
  if (properties.CheckState && result != TFileExistsUserSelection::Abort)
    if (auto* options = TVELLCommonGlobalOptions::Instance())
      if (auto remembered = options->GetDoNotAskAgainList())
        (*remembered)[std::string(kAppendOrReplaceQuestionId)] = answer;
  return result;
}

// An empty result means that the user has to be asked. That covers missing options, a missing
// list, no entry for the question, and a stored number that is neither of the two buttons.
std::optional<TFileExistsUserSelection> RememberedAnswer() {
  auto* options = TVELLCommonGlobalOptions::Instance();
  auto remembered = options ? options->GetDoNotAskAgainList() : nullptr;
  if (!remembered)
    return std::nullopt;
  const auto found = remembered->find(std::string(kAppendOrReplaceQuestionId));
  if (found == remembered->end())
    return std::nullopt;
  if (found->second == kAppendButton)
    return TFileExistsUserSelection::Append;
  if (found->second == kReplaceButton)
    return TFileExistsUserSelection::Overwrite;
  return std::nullopt;
}

bool ConfirmExportWhileSearching() {
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(
      Translate("Export might be incomplete"),
      Translate("It is not recommended to perform an export before scanning is finished."));
  properties.CustomButtons().Add(Translate("Export anyway (not recommended)"),
                                 Translate("The resulting file might be incomplete."), 100);
  properties.CustomButtons().Add(Translate("Cancel"),
                                 Translate("Try again after scan has finished."), 101);
  properties.CommonButtons = TVellDialogButtons{TVellDialogButton::dbCancel};
  // Only the first button's 100 lets the export go on; the Cancel entry's 101 and any other result
  // stop it.
  return TDialog::ShowDoNotAskAgainDialog(properties, kScanRunningQuestionId) == 100;
}

// pWork has to turn its failures into an outcome. An exception from it would leave this closure
// before the dispatcher is reached, pDone would never run, and the progress control that pDone
// closes would stay open.
void RunOnWorker(std::function<TExportOutcome()> pWork, std::function<void(TExportOutcome)> pDone) {
  TAsyncProcedure::CreateAndQueue([work = std::move(pWork), done = std::move(pDone)] {
    TExportOutcome outcome = work();
    TDispatcher::Queue([done, outcome = std::move(outcome)] { done(outcome); });
  });
}

/// An export's failure, or the paths it refused, in one closable dialog.
void ShowExportError(const std::string& pMessage) {
  TDialog::ShowError(pMessage, TVellDialogType::dtError,
                     TVellDialogButtons{TVellDialogButton::dbClose}, TVellDialogResult::drClose);
}

// A plain success is silent. A success with refused paths still shows its message, since the
// report then lacks something the user asked for.
void ReportOutcome(const TExportOutcome& pOutcome) {
  switch (pOutcome.Kind) {
  case TExportOutcome::TKind::Succeeded:
    if (!pOutcome.RefusedPaths.empty())
      ShowExportError(pOutcome.Message);
    return;
  case TExportOutcome::TKind::Cancelled:
    return;
  case TExportOutcome::TKind::Failed:
    ShowExportError(pOutcome.Message);
    return;
  }
}

std::string NowText() {
  const auto settings = GetFormatSettings();
  const TDateTime now = TDateUtils::Now();
  return FormatDateTime(settings->ShortDateFormat, now, *settings) + "  " +
         FormatDateTime(settings->ShortTimeFormat, now, *settings);
}

} // namespace

// Runs in a fixed order: confirm while a search is going on, choose the file, settle what happens
// to an existing one, take the snapshot, start the run. The steps up to the existing-file question
// can end the command with nothing written. Each function set in pServices takes the place of the
// program's own dialog or action.
void UIExportSearch(TVellBaseListPresenter& pList, QWidget* pParent, TFileFilters pAvailableTypes,
                    TFileFilter pSelectedType, bool pPathsOnly,
                    const TExportCommandServices& pServices) {
  TVirtualStringTreeEx* view = pList.GetView();
  if (!view)
    return;
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  const bool searching = pServices.IsSearching && pServices.IsSearching();
  if (searching && !(pServices.ConfirmWhileSearching ? pServices.ConfirmWhileSearching()
                                                     : ConfirmExportWhileSearching()))
    return;

  // 1. The file.
  if (pSelectedType == TFileFilter::ffUndefined)
    pSelectedType = pAvailableTypes.Contains(options.GetLastReportType())
                        ? options.GetLastReportType()
                        : TFileFilter::ffAllFiles;
  // Stops at the first checked row; one is enough to offer the choice of saving checked items
  // only.
  bool anyChecked = false;
  for (TVirtualNode* node = view->GetFirst(); node && !anyChecked; node = view->GetNext(node))
    anyChecked = IsChecked(node);
  const std::string title = options.GetExportTitle();
  const std::string fileName =
      SanitizeTitleForFileName(title.empty() ? ProductInfo().ProductName() + " Report" : title);
  const std::optional<TExportTarget> target =
      pServices.ChooseTarget
          ? pServices.ChooseTarget(pParent, pAvailableTypes, pSelectedType, fileName, anyChecked)
          : ShowSaveDialog(pParent, pAvailableTypes, pSelectedType, fileName, anyChecked);
  if (!target || target->FileName.empty())
    return;
  // Stored as soon as the dialog is confirmed, so both stay remembered even if the user aborts at
  // the existing-file question. The folder is stored later, once that question is settled.
  options.SetLastReportType(target->FileType);
  options.SetOpenSavedFiles(target->OpenAfterSaving);

  // 2. An existing file: its type decides what may be done with it.
  bool replace = false;
  // Passing an error code picks the overload of exists that does not throw; a check that fails
  // counts as no existing file.
  std::error_code error;
  if (std::filesystem::exists(target->FileName, error)) {
    const TFileFilter type = TFileFilterUtils::GetFileType(target->FileName);
    // The remembered answer goes in together with the file's type, and the closure lets the
    // decision ask the user, with or without the offer to append.
    const TFileExistsUserSelection answer =
        DecideExistingFile(type, RememberedAnswer(), [&](bool pOffersAppend) {
          return pServices.AskExistingFile
                     ? pServices.AskExistingFile(target->FileName, pOffersAppend)
                     : AskAppendOrReplace(target->FileName, pOffersAppend);
        });
    if (answer == TFileExistsUserSelection::Abort)
      return;
    replace = answer == TFileExistsUserSelection::Overwrite;
    // The answer is stored for every medium, not just the one in use, which is worked out further
    // down. It has to happen before the snapshot of the medium's settings, which should already
    // contain it.
    if (auto media = options.GetMedia())
      for (int medium = 0; medium < cMediaTypeCount; ++medium)
        media->GetItem(static_cast<TMediaType>(medium))->SetAppendtoFiles(!replace);
  }
  TMediaType medium = TMediaType::cmText;
  try {
    // A filter that stands for a medium wins over the name's extension. The extension is looked at
    // only when the conversion throws.
    medium = TMediaTypeHelper::FromFileFilter(target->FileType);
  } catch (const std::exception&) {
    // "All files": the name's extension decides, plain text otherwise.
    const TFileFilter byName = TFileFilterUtils::GetFileType(target->FileName);
    medium = byName == TFileFilter::ffCsv         ? TMediaType::cmCSV
             : byName == TFileFilter::ffHtml      ? TMediaType::cmHTML
             : byName == TFileFilter::ffExcelSave ? TMediaType::cmExcel
             : byName == TFileFilter::ffPdf       ? TMediaType::cmPDF
                                                  : TMediaType::cmText;
  }
  // For "/data/out/list.csv" this keeps "/data/out", which the next save dialog starts in.
  options.SetLastExportPath(std::filesystem::path(target->FileName).parent_path().string());

  // 3. The run: the rows and the medium's settings as they are now.
  TListExportSettings settings;
  // HTML reports and PDF files show the pictures of the first column.
  auto rows = std::make_shared<TListViewExportSource>(
      pList, *view, std::string(), target->CheckedOnly,
      (medium == TMediaType::cmHTML || medium == TMediaType::cmPDF) && !pPathsOnly);
  settings.Icons = rows->Icons();
  settings.Lists = {rows};
  // Uses the title as the user set it, possibly empty, not the cleaned form made for the file
  // name.
  settings.TitleLine = ExportTitleLine(title, ProductInfo().ProductName(), NowText());
  if (auto media = options.GetMedia())
    settings.Media = TExportMediaSnapshot::Of(*media->GetItem(medium));
  // Repeated on the snapshot because the stored options may be missing, in which case nothing has
  // switched appending off yet.
  if (replace)
    settings.Media.AppendtoFiles = false;
  // Has to follow the snapshot, whose assignment replaces the whole Media object and would discard
  // a cost unit set earlier.
  settings.Media.CostUnit = options.GetDefaultCostUnit();
  if (medium == TMediaType::cmPDF)
    AddPageLayoutOptions(settings.Media, medium);
  auto progress = CreateProgressControl(kDefaultProgressOptions, std::string_view());
  progress->SetCaption(fmt::format("{} {} {}", ProductInfo().ProductName(),
                                   TMediaTypeHelper::DisplayName(medium), Translate("Export")));
  progress->Show();
  settings.Progress = progress;
  const std::string hintWhileRunning = Translate(
      "Exporting search results. This may take a while if the columns for owner or permissions "
      "are active.");
  if (pServices.SetHint)
    pServices.SetHint(hintWhileRunning);

  // Everything is captured by value, as this function has usually returned by the time the work
  // runs. The copied settings share the row source, so the closure can do its run once.
  auto work = [medium, file = target->FileName, settings, pPathsOnly, replace] {
    return RunExport(medium, file, settings, pPathsOnly, replace);
  };
  // The services are copied since pServices is a reference that may be gone when the run ends. The
  // closure also keeps the progress control alive until it has closed it.
  auto done = [services = pServices, progress, file = target->FileName,
               open = target->OpenAfterSaving, medium](TExportOutcome pOutcome) {
    progress->Close();
    if (services.SetHint)
      services.SetHint(pOutcome.Message);
    if (services.Report)
      services.Report(pOutcome);
    else
      ReportOutcome(pOutcome);
    // The file is opened only after a success, when the user ticked the box and there is a GUI.
    // XML and mail outcomes are never opened.
    if (pOutcome.Kind == TExportOutcome::TKind::Succeeded && open && !TProcessState::NoGui() &&
        medium != TMediaType::cmXML && medium != TMediaType::cmMail) {
      if (services.OpenFile)
        services.OpenFile(file);
      else
        TProcess::Start(file, "", false, "", false, "");
    }
  };
  // A Run supplied by the caller has to pass the outcome of the first closure to the second, or
  // the progress stays open and nothing is reported.
  if (pServices.Run)
    pServices.Run(std::move(work), std::move(done));
  else
    RunOnWorker(std::move(work), std::move(done));
}

// --- The mail export ----------------------------------------------------------------------

namespace {

// Unlike a file export, a mail that was sent is announced when the outcome has a message, in a
// dialog the user can switch off. Failures use the same error dialog as the file export.
void ReportMailOutcome(const TExportOutcome& pOutcome) {
  switch (pOutcome.Kind) {
  case TExportOutcome::TKind::Succeeded:
    // The desktop's mail program confirms nothing: no message then.
    if (!pOutcome.Message.empty())
      TDialog::ShowDoNotAskAgainDialog(pOutcome.Message, kMailSentMessageId,
                                       TVellDialogIcon::diInformation);
    return;
  case TExportOutcome::TKind::Cancelled:
    return;
  case TExportOutcome::TKind::Failed:
    ShowExportError(pOutcome.Message);
    return;
  }
}

} // namespace

// Follows the file export without its questions: there is no target to choose and no existing file
// to settle, and a running search is not asked about. The rows are those in the list at the time
// of the call.
void UIEmailSearch(TVellBaseListPresenter& pList, const std::string& pMailTo,
                   const TExportCommandServices& pServices) {
  TVirtualStringTreeEx* view = pList.GetView();
  if (!view)
    return;
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  TListExportSettings settings;
  // No checked-only filter, so checked and unchecked rows go out alike, with the pictures of the
  // first exported column.
  auto rows = std::make_shared<TListViewExportSource>(pList, *view, std::string(), false, true);
  settings.Icons = rows->Icons();
  settings.Lists = {rows};
  settings.TitleLine =
      ExportTitleLine(options.GetExportTitle(), ProductInfo().ProductName(), NowText());
  if (auto media = options.GetMedia())
    settings.Media = TExportMediaSnapshot::Of(*media->GetItem(TMediaType::cmMail));
  settings.Media.CostUnit = options.GetDefaultCostUnit();
  auto progress = CreateProgressControl(
      kDefaultProgressOptions,
      TProgressDialogStrings::Create(Translate("Sending email report ..."),
                                     Translate("Sending email"), Translate("Processing"), "", ""));
  progress->SetMarquee(true);
  progress->Show();
  settings.Progress = progress;
  // The address is copied into the closure, because pMailTo is a reference and the work may run
  // after this function has returned.
  auto work = [pMailTo, settings] { return RunMailExport(pMailTo, settings); };
  auto done = [services = pServices, progress](TExportOutcome pOutcome) {
    progress->Close();
    if (services.SetHint)
      // The mail program confirms nothing; the user sends from there.
      services.SetHint(pOutcome.Kind == TExportOutcome::TKind::Succeeded && pOutcome.Message.empty()
                           ? Translate("The email is in your mail program: send it from there.")
                           : pOutcome.Message);
    if (services.Report)
      services.Report(pOutcome);
    else
      ReportMailOutcome(pOutcome);
  };
  if (pServices.Run)
    pServices.Run(std::move(work), std::move(done));
  else
    RunOnWorker(std::move(work), std::move(done));
}

// Shows pError and offers to go to the settings. pReviewSettings may be empty and is called after
// the dialog has closed, only if its button was chosen. Without a GUI nothing happens, and the
// caller gets no sign of it.
void ShowInvalidEmailSettingsDialog(const std::string& pError,
                                    const std::function<void()>& pReviewSettings) {
  if (TProcessState::NoGui())
    return;
  constexpr int kReview = 100;
  TTaskDialogProperties properties;
  properties.DialogCaption = Translate("Invalid email settings");
  properties.MessageTitle = Translate("Invalid email settings");
  properties.MessageText = pError;
  properties.IconType = TVellDialogIcon::diWarning;
  // Emptied so that the two custom buttons, one of them a cancel, are the whole choice.
  properties.CommonButtons = TVellDialogButtons{};
  properties.CustomButtons().Add(Translate("Review settings"),
                                 Translate("Go to the email settings page."), kReview);
  properties.CustomButtons().Add(Translate("&Cancel"), Translate("Cancel and go back."), 101);
  properties.DefaultButton = kReview;
  if (TDialog::ShowTaskDialog(properties) == kReview && pReviewSettings)
    pReviewSettings();
}

// --- The list copy -------------------------------------------------------------------------

TTreeCopyFormat TreeCopyOf(TVirtualStringTreeEx& pView, bool pSelectedOnly) {
  // Builds the copy from the texts the view shows, not from the items as the export does. A header
  // comes first, then a row per copied node with its level, so that the format knows the tree's
  // depth.
  TTreeCopyFormat format;
  const TVirtualTreeColumns& columns = pView.Header().Columns();
  const std::vector<TColumnIndex> visible = columns.GetVisibleColumns();
  // With no visible column the format is returned empty, without even a header.
  if (visible.empty())
    return format;
  std::vector<std::string> cells;
  for (TColumnIndex index : visible)
    cells.push_back(columns[index].Text());
  format.AddHeader(cells);
  // A single selected row does not restrict the copy.
  const bool selectedOnly = pSelectedOnly && pView.SelectedCount() > 1;
  for (TVirtualNode* node = pView.GetFirst(); node; node = pView.GetNext(node)) {
    // The children of a selected row come with it.
    TVirtualNode* parent = pView.NodeParent(node);
    // Looks one level up only. If A is selected along with some other row, its child B is copied,
    // but B's child C is not unless B or C is selected too.
    if (selectedOnly && !pView.Selected(node) && !(parent && pView.Selected(parent)))
      continue;
    cells.clear();
    for (TColumnIndex index : visible)
      cells.push_back(pView.Text(node, index));
    // The cells are in the order of the header's, as both loops run over the same list of visible
    // columns.
    format.AddRow(pView.GetNodeLevel(node), cells);
  }
  return format;
}

// pClipboard is borrowed and may be null, which takes the program's clipboard. The text is
// complete before the clipboard is fetched.
void CopyTreeToClipboard(TVirtualStringTreeEx& pView, bool pSelectedOnly,
                         IVellClipboard* pClipboard) {
  const TTreeCopyFormat format = TreeCopyOf(pView, pSelectedOnly);
  std::shared_ptr<IVellClipboard> own;
  if (!pClipboard) {
    // The local shared pointer keeps the clipboard alive until the copy below is done; pClipboard
    // is just a raw view of it.
    own = GetClipboardWithRetry();
    pClipboard = own.get();
  }
  // One change with every form: a text put on its own would replace them.
  CopyToClipboardWithRetry(pClipboard, std::string_view(),
                           {{"CF_Text", format.Text()},
                            {"CSV", format.Csv()},
                            {"HTML Format", BuildClipboardHtml(format.HtmlFragment())}});
}

} // namespace norvane
