// The main window's export commands and its list copy: the result list as
// a row source for the writers of export/, the command that asks for the
// file (and whether an existing one is appended to or replaced), runs the
// export on a worker with progress, and reports its end; and the copy of a
// list view to the clipboard as plain text, CSV (text/csv, UTF-8) and HTML
// (text/html).
//
// GUI thread, except where a member says otherwise.
#pragma once

#include "export/ExportFramework.h"
#include "export/ExportHelper.h"
#include "export/TreeCopyFormat.h"
#include "model/HierarchicalInterfaces.h"
#include "presenters/viewmodels/ViewModelProviders.h"
#include "settings/ExportTypes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace norvane {

class IVellClipboard;
class TVellBaseListPresenter;
class TVirtualStringTreeEx;

/// The rows of a list view as the list shows them: its visible columns in
/// display order and its items in the order on screen, taken on the GUI
/// thread at creation (an item reference per row); the cell texts are
/// asked from the items on the export's thread, row by row. With pictures,
/// the picture of each row's first cell is taken too (its state image,
/// else its normal image), and every distinct picture is drawn once into a
/// PNG in memory, which Icons hands to the writers. Each cell's look (bold,
/// colour) is asked from the list's view-model provider as the list paints
/// it, and the header's sort column and direction go with the columns.
class TListViewExportSource : public IExportRowSource {
public:
  /// pCheckedOnly: only the checked rows. GUI thread.
  TListViewExportSource(TVellBaseListPresenter& pList, TVirtualStringTreeEx& pView,
                        std::string pCaption, bool pCheckedOnly, bool pWithPictures = false);
  /// The PNGs of the rows' pictures; nullptr without pictures. Any thread.
  std::shared_ptr<IExportIconSource> Icons() const { return fIcons; }
  const std::vector<TExportColumn>& Columns() const override { return fColumns; }
  std::string Caption() const override { return fCaption; }
  TExportSort Sort() const override { return fSort; }
  bool RootIsHidden() const override { return fRootIsHidden; }
  int64_t RowCount() const override { return static_cast<int64_t>(fItems.size()); }
  /// Any thread, one at a time.
  bool Next(TExportRow& pRow) override;

private:
  std::vector<TExportColumn> fColumns;
  std::vector<TShellColumnId> fTextColumns; // what each column's cell is asked for
  std::vector<std::shared_ptr<IHierarchicalObject>> fItems;
  std::vector<int32_t> fImageIndexes; // per row, with pictures only
  std::shared_ptr<IExportIconSource> fIcons;
  std::string fCaption;
  TExportSort fSort;
  bool fRootIsHidden = false;
  // The looks of the cells; nullptr: the rows carry none.
  std::shared_ptr<IViewModelProvider<IHierarchicalObject>> fProvider;
  std::shared_ptr<IHierarchicalObject> fRoot;
  size_t fNext = 0;
};

/// What the user chose in the save dialog.
struct TExportTarget {
  std::string FileName;
  TFileFilter FileType = TFileFilter::ffUndefined;
  bool OpenAfterSaving = false;
  bool CheckedOnly = false;
};

/// What the export command asks and tells; every member may be empty,
/// which takes the program's own dialog or worker.
struct TExportCommandServices {
  /// The save dialog with its properties; nullopt when cancelled.
  std::function<std::optional<TExportTarget>(QWidget* pParent, TFileFilters pTypes,
                                             TFileFilter pSelected, const std::string& pFileName,
                                             bool pOfferCheckedOnly)>
      ChooseTarget;
  /// The existing-file question (pOffersAppend: with "Append").
  std::function<TFileExistsUserSelection(const std::string& pFileName, bool pOffersAppend)>
      AskExistingFile;
  /// Whether to export while a search runs.
  std::function<bool()> ConfirmWhileSearching;
  /// Runs the export off the GUI thread; pDone is then called on the GUI
  /// thread with the outcome.
  std::function<void(std::function<TExportOutcome()> pWork,
                     std::function<void(TExportOutcome)> pDone)>
      Run;
  /// Tells the user how the export ended (the error dialog for a failure).
  std::function<void(const TExportOutcome&)> Report;
  /// Opens the written file with the desktop's program.
  std::function<void(const std::string& pFileName)> OpenFile;
  /// The status text.
  std::function<void(const std::string& pHint)> SetHint;
  /// Whether a search is running now.
  std::function<bool()> IsSearching;
};

/// The export command of the result list: the save dialog, the question
/// for an existing file (its type tested first), the export on a worker
/// with progress and cancellation, and the report of its end, with its
/// result. pPathsOnly writes a path list. Does nothing when pList has no
/// view.
void UIExportSearch(TVellBaseListPresenter& pList, QWidget* pParent, TFileFilters pAvailableTypes,
                    TFileFilter pSelectedType, bool pPathsOnly,
                    const TExportCommandServices& pServices = {});

/// The do-not-ask-again id of the message after a sent mail.
inline constexpr std::string_view kMailSentMessageId = "{FE324FF7-6EAF-4383-BBDF-17FC31E8B07B}";

/// Mails the result list (the mail export with the settings' template; pMailTo
/// empty: its recipients) on a worker with progress and cancellation, and
/// reports the end: an error for a failure, "The email was sent
/// successfully." only after the SMTP server took the mail. Of pServices
/// Run, Report and SetHint are used. Does nothing when pList has no view.
void UIEmailSearch(TVellBaseListPresenter& pList, const std::string& pMailTo,
                   const TExportCommandServices& pServices = {});

/// Tells that the mail settings cannot send (pError): "Review settings"
/// runs pReviewSettings (the mail page of the options), "Cancel" nothing.
/// Nothing without a user interface. Blocking.
void ShowInvalidEmailSettingsDialog(const std::string& pError,
                                    const std::function<void()>& pReviewSettings);

/// The rows of the view in the forms of the clipboard: the visible
/// columns' captions, then every row (with pSelectedOnly and more than one
/// row selected, the selected rows only).
TTreeCopyFormat TreeCopyOf(TVirtualStringTreeEx& pView, bool pSelectedOnly);

/// Puts the view's rows on the clipboard as text/plain, text/csv and
/// text/html in one change. pClipboard nullptr: the desktop's (with the
/// program's retry and error dialog).
void CopyTreeToClipboard(TVirtualStringTreeEx& pView, bool pSelectedOnly,
                         IVellClipboard* pClipboard = nullptr);

} // namespace norvane
