// The three small pop-ups that change one search filter each: the size
// filter (minimum and maximum size), the files-and-folders filter and the
// file-group filter. They hold no filter state of their own: the search box
// loads their controls before each showing and reads them back when they
// hide. Enter closes with mrOk, Escape with mrCancel, losing the activation
// with mrNone. GUI thread only.
#pragma once
#include "ui/Form.h"

#include <functional>

class QLabel;
class QListWidget;

namespace norvane {

class TSizeValueEdit;
class TVellCheckBox;

/// Base of the three: Enter closes with mrOk, showing resets the result, and
/// every hide fires OnHide.
class TVellFilterPopup : public TVellAutoHideForm {
  Q_OBJECT

public:
  TVellFilterPopup(QWidget* pOwner, std::string_view pName);
  std::function<void(TVellFilterPopup& pSender)> OnHide;

protected:
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;
  void keyReleaseEvent(QKeyEvent* pEvent) override;
};

/// "File size": minimum and maximum, each with its check box.
class TVellSizeFilter : public TVellFilterPopup {
  Q_OBJECT

public:
  explicit TVellSizeFilter(QWidget* pOwner = nullptr);
  TVellCheckBox* MinimumSizeCheckbox() const { return fMinimumSizeCheckbox; }
  TVellCheckBox* MaximumSizeCheckbox() const { return fMaximumSizeCheckbox; }
  TSizeValueEdit* CustomSearchMinSize() const { return fCustomSearchMinSize; }
  TSizeValueEdit* CustomSearchMaxSize() const { return fCustomSearchMaxSize; }

private:
  TVellCheckBox* fMinimumSizeCheckbox = nullptr;
  TVellCheckBox* fMaximumSizeCheckbox = nullptr;
  TSizeValueEdit* fCustomSearchMinSize = nullptr;
  TSizeValueEdit* fCustomSearchMaxSize = nullptr;
};

/// "Include Files" and "Include Folders": at least one stays checked.
class TVellFilesFoldersDropdown : public TVellFilterPopup {
  Q_OBJECT

public:
  explicit TVellFilesFoldersDropdown(QWidget* pOwner = nullptr);
  TVellCheckBox* IncludeFilesCheckbox() const { return fIncludeFilesCheckbox; }
  TVellCheckBox* IncludeFoldersCheckbox() const { return fIncludeFoldersCheckbox; }

private:
  TVellCheckBox* fIncludeFilesCheckbox = nullptr;
  TVellCheckBox* fIncludeFoldersCheckbox = nullptr;
};

/// The file groups, several selectable; a double-click applies.
class TVellFileGroupsFilterDropdown : public TVellFilterPopup {
  Q_OBJECT

public:
  explicit TVellFileGroupsFilterDropdown(QWidget* pOwner = nullptr);
  QListWidget* FileGroups() const { return fFileGroups; }
  /// At least 214 x 265 (96 dpi); as tall as its groups need (up to 24 of
  /// them, then the list scrolls) and as wide as the widest caption.
  QSize sizeHint() const override;

private:
  QListWidget* fFileGroups = nullptr;
};

} // namespace norvane
