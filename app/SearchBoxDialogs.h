// The dialogs and pop-ups of the search box that the main window's commands
// open: the filter dialogs (file groups, content search, exclude filter),
// the date filters' pop-ups, the query composer, the file-operation dialog
// and the refresh of the column galleries. The search-box presenter offers
// this interface beside ISearchBoxPresenter once it has them; until then
// the commands that open them tell the user that they are not available
// yet.
//
// GUI thread only.
#pragma once

#include "platform/Guid.h"

class QObject;
class QWidget;

namespace norvane {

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

} // namespace norvane
