#include "app/SearchBoxDialogs.h"

#include "app/SearchBoxFilters.h"
#include "app/SearchBoxPresenter.h"
#include "concurrency/ThreadUtils.h"
#include "fileops/MoveDialog.h"
#include "platform/Exceptions.h"
#include "searchui/ExcludePatternDialog.h"
#include "searchui/FileContentFilterDialog.h"
#include "searchui/FileGroupsDialog.h"
#include "settings/Options.h"
#include "settings/OptionsFilters.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>

namespace norvane {
namespace {

/// The application is ending: no dialog opens any more.
bool Terminating() {
  return IsApplicationTerminated() || QApplication::closingDown();
}

} // namespace

TSearchBoxDialogs::TSearchBoxDialogs(QWidget* pOwner, std::shared_ptr<TGlobalOptions> pOptions,
                                     std::shared_ptr<TSearchBoxFilters> pFilters)
    : fOwner(pOwner), fOptions(std::move(pOptions)), fFilters(std::move(pFilters)) {
  if (!fOptions)
    throw EArgumentNilException("pOptions");
  ShowModal = [](QDialog& pDialog) { pDialog.exec(); };
}

TSearchBoxDialogs::~TSearchBoxDialogs() {
  // The dialogs call back into this object; they go first.
  delete fFileGroups.data();
  delete fContentFilter.data();
  delete fExcludeFilter.data();
}

TFileGroupsOptionForm* TSearchBoxDialogs::FileGroupsDialog() const {
  return fFileGroups;
}
TFileContentFilterForm* TSearchBoxDialogs::ContentFilterDialog() const {
  return fContentFilter;
}
TExcludePatternOptionForm* TSearchBoxDialogs::ExcludeFilterDialog() const {
  return fExcludeFilter;
}

void TSearchBoxDialogs::SetPresenter(std::weak_ptr<TSearchBoxPresenter> pPresenter) {
  fPresenter = std::move(pPresenter);
}

void TSearchBoxDialogs::Show(QDialog& pDialog) {
  if (ShowModal)
    ShowModal(pDialog);
}

void TSearchBoxDialogs::DoStartSearch() {
  if (std::shared_ptr<TSearchBoxPresenter> presenter = fPresenter.lock())
    presenter->DoStartSearch();
}

// --- The filter dialogs -----------------------------------------------------------------

void TSearchBoxDialogs::OpenMoveDialog() {
  if (Terminating())
    return;
  TMarkState markState = TMarkState::ms_Checked;
  THierarchicalObjects items =
      CollectFileOperationItems ? CollectFileOperationItems(markState) : THierarchicalObjects{};
  // Rows were marked, but none is a file this system can name (the user was
  // told which): there is nothing to offer the dialog.
  if (items.empty() && CollectFileOperationItems)
    return;
  TFileOperationOptions options = fOptions->GetLastUsedFileOperationOptions();
  const TMoveToDialog::TShowResult shown = TMoveToDialog::ShowFileOperationDialog(
      fOwner, std::move(items), options, markState, OnFileOperationFinished,
      [this](TMoveToDialog& pDialog) {
        Show(pDialog);
        return pDialog.result();
      });
  if (shown.ModalResult != mrCancel)
    fOptions->SetLastUsedFileOperationOptions(options);
  if (shown.Run)
    fLastRun = shown.Run;
}

void TSearchBoxDialogs::ShowFileGroupsDialog(QObject* pSender) {
  if (Terminating())
    return;
  if (!fFileGroups)
    fFileGroups = new TFileGroupsOptionForm(
        fOwner, [options = fOptions] { return options->GetFileTypes(); },
        [this] { FileGroupsChanged(); });
  // From a group's label of the filter bar: that group. The tree is sorted,
  // so the group is found by its caption, not by its place in the list.
  std::string caption;
  if (auto* label = qobject_cast<QLabel*>(pSender); label && fFilters) {
    const int tag = label->property("filterTag").toInt();
    if (tag >= TSearchBoxFilters::cTagGroupBase)
      caption = fFilters->FileGroupCaption(tag - TSearchBoxFilters::cTagGroupBase);
  }
  fFileGroups->SetSelectedGroupCaption(caption);
  Show(*fFileGroups);
}

void TSearchBoxDialogs::FileGroupsChanged() {
  // The filter bar takes the new list at once, so that a search started now
  // uses it; the gallery follows.
  if (fFilters)
    fFilters->FileGroupCount();
  if (OnFileGroupsChanged)
    OnFileGroupsChanged();
  // While the file-group filter is on, the groups decide what is listed.
  if (fFilters && fFilters->IsFileGroupFilterOn())
    if (std::shared_ptr<TSearchBoxPresenter> presenter = fPresenter.lock())
      presenter->StartSearchDelayed(1);
}

void TSearchBoxDialogs::ShowContentFilterDialog() {
  if (Terminating())
    return;
  if (!fContentFilter) {
    std::shared_ptr<TGlobalOptions> options = fOptions;
    fContentFilter = new TFileContentFilterForm(
        fOwner, [options] { return options->GetFileContentIncludes(); },
        [options](std::vector<std::string> pExtensions) {
          options->SetFileContentIncludes(std::move(pExtensions));
        });
  }
  Show(*fContentFilter);
  // Other extensions are read now: a content search in use runs again.
  if (fContentFilter && fContentFilter->result() == QDialog::Accepted &&
      fOptions->GetShowContentField())
    if (std::shared_ptr<TSearchBoxPresenter> presenter = fPresenter.lock())
      presenter->StartSearchDelayed(1);
}

void TSearchBoxDialogs::ShowExcludeFilterDialog() {
  if (Terminating())
    return;
  if (!fExcludeFilter)
    fExcludeFilter = new TExcludePatternOptionForm(fOwner, *fOptions->GetFilterOptions(),
                                                   [this] { DoStartSearch(); });
  fExcludeFilter->LoadPatterns();
  Show(*fExcludeFilter);
}

// --- The filter bar's pop-ups ------------------------------------------------------------

void TSearchBoxDialogs::ShowQueryComposer(QWidget* pSenderControl) {
  if (fFilters)
    fFilters->ShowQueryComposer(pSenderControl);
}

void TSearchBoxDialogs::ShowDateAccessedFilter(QObject* pSender) {
  // A label opens the picker below itself, a command below its ribbon
  // button.
  if (fFilters)
    fFilters->ShowDateAccessedFilter(qobject_cast<QWidget*>(pSender));
}

void TSearchBoxDialogs::ShowDateCreatedFilter(QObject* pSender) {
  if (fFilters)
    fFilters->ShowDateCreatedFilter(qobject_cast<QWidget*>(pSender));
}

void TSearchBoxDialogs::ShowDateModifiedFilter(QObject* pSender) {
  if (fFilters)
    fFilters->ShowDateModifiedFilter(qobject_cast<QWidget*>(pSender));
}

void TSearchBoxDialogs::RefreshColumnGalleries() {
  if (OnRefreshColumnGalleries)
    OnRefreshColumnGalleries();
}

} // namespace norvane
