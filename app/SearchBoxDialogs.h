// The dialogs and pop-ups of the search box that the main window's commands
// open: the filter dialogs (file groups, content search, exclude filter),
// the date filters' pop-ups, the query composer, the file-operation dialog
// and the refresh of the column galleries.
//
// ISearchBoxDialogs is what the commands ask for; the search-box presenter
// offers it (TSearchBoxPresenter::Dialogs) once the window gave it one.
// TSearchBoxDialogs is the program's: it makes each filter dialog on first
// use, keeps it and shows it modally; the pop-ups are the filter bar's.
//
// GUI thread only.
#pragma once

#include "fileops/FileOperations.h"
#include "foundation/ItemModelTypes.h"
#include "platform/Guid.h"

#include <QPointer>
#include <functional>
#include <memory>

class QDialog;
class QObject;
class QWidget;

namespace norvane {

class TExcludePatternOptionForm;
class TFileContentFilterForm;
class TFileGroupsOptionForm;
class TGlobalOptions;
class TSearchBoxFilters;
class TSearchBoxPresenter;

class ISearchBoxDialogs {
public:
  static constexpr TGuid IID{"{0E5D7C31-6B4A-4F2E-9A8D-3C71B52E64F9}"};
  virtual ~ISearchBoxDialogs() = default;
  /// Copy, move or delete the checked (else the selected) results.
  virtual void OpenMoveDialog() = 0;
  /// pSender: the command that asked (a pop-up opens below it); may be
  /// nullptr.
  virtual void ShowFileGroupsDialog(QObject* pSender) = 0;
  virtual void ShowContentFilterDialog() = 0;
  virtual void ShowExcludeFilterDialog() = 0;
  virtual void ShowQueryComposer(QWidget* pSenderControl) = 0;
  virtual void ShowDateAccessedFilter(QObject* pSender) = 0;
  virtual void ShowDateCreatedFilter(QObject* pSender) = 0;
  virtual void ShowDateModifiedFilter(QObject* pSender) = 0;
  /// The galleries of visible and sort columns again (after the columns
  /// changed).
  virtual void RefreshColumnGalleries() = 0;
};

/// The search box's dialogs in the main window. Each dialog does nothing
/// while the application terminates.
class TSearchBoxDialogs : public ISearchBoxDialogs {
public:
  /// pOwner: parent of the dialogs (the window); pFilters: the filter bar
  /// whose pop-ups the date filters and the input help are (may be null:
  /// they then open nothing). Raises EArgumentNilException without settings.
  TSearchBoxDialogs(QWidget* pOwner, std::shared_ptr<TGlobalOptions> pOptions,
                    std::shared_ptr<TSearchBoxFilters> pFilters);
  ~TSearchBoxDialogs() override;
  TSearchBoxDialogs(const TSearchBoxDialogs&) = delete;
  TSearchBoxDialogs& operator=(const TSearchBoxDialogs&) = delete;

  /// The presenter whose search the exclude dialog starts again (not kept
  /// alive).
  void SetPresenter(std::weak_ptr<TSearchBoxPresenter> pPresenter);

  // --- Hooks (the window sets them; tests replace the modal loop) ----------------------
  /// After "OK" of the file-group dialog changed the groups (the gallery is
  /// rebuilt).
  std::function<void()> OnFileGroupsChanged;
  /// RefreshColumnGalleries' work.
  std::function<void()> OnRefreshColumnGalleries;
  /// The items of the file-operation dialog: the checked results, else the
  /// selected ones (pMarkState tells which). Empty: the dialog shows that
  /// none is checked.
  std::function<THierarchicalObjects(TMarkState& pMarkState)> CollectFileOperationItems;
  /// The end of a run the dialog started (any thread).
  TOnOperationFinishedEvent OnFileOperationFinished;
  /// Runs a dialog modally; default: its exec().
  std::function<void(QDialog& pDialog)> ShowModal;

  // --- ISearchBoxDialogs -------------------------------------------------------------
  void OpenMoveDialog() override;
  /// The file-group dialog; from a file-group label of the filter bar its
  /// group is selected, else the first. "OK" while the file-group filter is
  /// on starts the search again.
  void ShowFileGroupsDialog(QObject* pSender) override;
  /// The content-search file types; "OK" while the content field is shown
  /// starts the search again (other files are read now).
  void ShowContentFilterDialog() override;
  /// The exclude dialog with the stored patterns; "OK" starts the search
  /// again.
  void ShowExcludeFilterDialog() override;
  void ShowQueryComposer(QWidget* pSenderControl) override;
  void ShowDateAccessedFilter(QObject* pSender) override;
  void ShowDateCreatedFilter(QObject* pSender) override;
  void ShowDateModifiedFilter(QObject* pSender) override;
  void RefreshColumnGalleries() override;

  /// The run the file-operation dialog started last (null: none yet).
  std::shared_ptr<TFileOperationRun> LastFileOperationRun() const { return fLastRun; }

  /// The dialogs once made (nullptr before their first use).
  TFileGroupsOptionForm* FileGroupsDialog() const;
  TFileContentFilterForm* ContentFilterDialog() const;
  TExcludePatternOptionForm* ExcludeFilterDialog() const;

private:
  void FileGroupsChanged();
  void DoStartSearch();
  void Show(QDialog& pDialog);

  QPointer<QWidget> fOwner;
  std::shared_ptr<TGlobalOptions> fOptions;
  std::shared_ptr<TSearchBoxFilters> fFilters;
  std::weak_ptr<TSearchBoxPresenter> fPresenter;
  QPointer<TFileGroupsOptionForm> fFileGroups;
  QPointer<TFileContentFilterForm> fContentFilter;
  QPointer<TExcludePatternOptionForm> fExcludeFilter;
  std::shared_ptr<TFileOperationRun> fLastRun;
};

} // namespace norvane
