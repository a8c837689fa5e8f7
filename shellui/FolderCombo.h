// The base of the program's path combo boxes: TVellCustomEditComboBox, an
// editable combo box with images, indented entries, paste of copied files
// and an undo of the typed text; TVellCustomFolderCombo, which fills it with
// folders shown with their icons, sorted by path, completing typed paths;
// and TVellComboItem, the object behind each folder entry. The address bar's
// drop-down derives from the folder combo and supplies its two abstract
// operations (the path it yields and the navigation to a path).
//
// Icons come from a worker of the global pool; each entry's request is
// cancelled with the entry. Path identity is the file system's: entries
// whose native paths differ only in letter case are two entries, and a
// typed path finds only its own.
//
// GUI thread only.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "platform/Enums.h"
#include "shell/ItemIdList.h"
#include "shell/VistrelControlHelper.h"
#include "shell/WorkItems.h"
#include "shellui/ImageFromImageList.h"

#include <QComboBox>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

/// The object behind one folder entry.
class TVellComboItem {
public:
  explicit TVellComboItem(TItemIdListPtr pItemIdList);
  /// Cancels the pending icon request.
  ~TVellComboItem();
  TVellComboItem(const TVellComboItem&) = delete;
  TVellComboItem& operator=(const TVellComboItem&) = delete;

  /// A persistent entry sorts before the others.
  bool Persistent = false;
  /// Free for a descendant's bookkeeping.
  bool StillValid = false;

  const TItemIdListPtr& PIDL() const { return fPidl; }
  void SetPIDL(TItemIdListPtr pValue) { fPidl = std::move(pValue); }
  /// The item's display path; without an item the entry's caption.
  std::string Path() const;
  /// Parses the text into the item.
  void SetPath(std::string_view pValue);
  /// The caption of the entry that shows the item.
  const std::string& Caption() const { return fCaption; }
  /// Persistent items first; among equals by path, native paths with their
  /// letter case (ComparePathEntries). Negative, 0 or positive.
  int CompareTo(const TVellComboItem& pItem2) const;

  /// The token of the item's icon request.
  CancellationToken& Token() { return fCancellationToken; }
  /// A number of the item unique in the process (the icon requests' tag).
  int64_t Id() const { return fId; }

private:
  friend class TVellCustomFolderCombo;
  TItemIdListPtr fPidl;
  CancellationToken fCancellationToken;
  std::string fCaption;
  int64_t fId;
};

/// How typed paths are completed.
enum class TAutoCompleteOption : uint8_t { acoAutoSuggest, acoAutoAppend };
using TAutoCompleteOptions = TEnumSet<TAutoCompleteOption>;

class TVellCustomEditComboBox : public QComboBox {
  Q_OBJECT

public:
  explicit TVellCustomEditComboBox(QWidget* pParent = nullptr);
  ~TVellCustomEditComboBox() override;

  /// The class name followed by " V12.2.0.930".
  virtual std::string Version() const { return "TVellCustomEditComboBox V12.2.0.930"; }

  /// The text of the edit part.
  virtual std::string EditText() const;
  void SetEditText(std::string_view pText);
  /// Editable: a typed text (on for a new combo); off: only the list.
  virtual void SetEditable(bool pValue);
  virtual bool IsEditable() const { return isEditable(); }
  /// The last edit was cancelled (Escape, or a drop-down without a choice).
  bool Cancelled() const { return fCancelled; }
  bool UseSystemFont() const { return fUseSystemFont; }
  void SetUseSystemFont(bool pValue);
  /// Arrow keys change the selection while the list is closed.
  bool CloseupScrollable = true;
  /// The entry chosen last from the list, -1 when none.
  int LastSelectedIndex() const { return fLastSelectedIndex; }

  /// With no list choice recorded, undoes the typing; else chooses the entry
  /// chosen last again.
  void Undo();
  void SelectAll();
  /// The image the edit part shows (-1: the current entry's).
  void SetEditImage(int pImageIndex);
  int EditImage() const { return fEditImage; }
  /// The images of the entries (not owned; the system list by default).
  IVellImageList* Images() const { return fImages; }
  void SetImages(IVellImageList* pValue);
  /// max(the style's item height, the image height) + 2.
  int ItemHeight() const;
  /// The indent level of an entry (8 pixels each in the list).
  int Indent(int pIndex) const;
  void SetIndent(int pIndex, int pIndent);
  /// The image index of an entry; -1 for none.
  int ImageIndex(int pIndex) const;
  void SetImageIndex(int pIndex, int pImageIndex);
  int SelectedImageIndex(int pIndex) const;
  void SetSelectedImageIndex(int pIndex, int pImageIndex);
  int OverlayIndex(int pIndex) const;
  void SetOverlayIndex(int pIndex, int pImageIndex);

  std::function<void(QObject* pSender)> OnChange;
  std::function<void(QObject* pSender)> OnSelect;
  std::function<void(QObject* pSender)> OnDropDown;
  std::function<void(QObject* pSender)> OnCloseUp;

  void showPopup() override;
  void hidePopup() override;

protected:
  /// Runs when an edit starts; nothing here.
  virtual void BeginEdit() {}
  /// The user chose entry pIndex from the list.
  virtual void Select(int pIndex);
  virtual void Change();

  void keyPressEvent(QKeyEvent* pEvent) override;
  void paintEvent(QPaintEvent* pEvent) override;

  void SetCancelled(bool pValue) { fCancelled = pValue; }
  /// Shared with the requests of descendants; cancelled on destruction.
  CancellationToken fCancellationToken;

private:
  void UpdateDecoration(int pIndex);
  bool fCancelled = true;
  bool fUseSystemFont = true;
  int fLastSelectedIndex = -1;
  int fEditImage = -1;
  IVellImageList* fImages = nullptr;
  std::unique_ptr<TVellSystemImages> fSystemImages;
  bool fApplyingSelection = false;
};

class TFolderComboViewer;

class TVellCustomFolderCombo : public TVellCustomEditComboBox {
  Q_OBJECT

public:
  explicit TVellCustomFolderCombo(QWidget* pParent = nullptr);
  ~TVellCustomFolderCombo() override;

  std::string Version() const override { return "TVellCustomFolderCombo V12.2.0.930"; }

  /// The display path of the selected entry's item; empty when none.
  virtual std::string SelectedPath() const;
  /// The path the combo stands for; supplied by the descendant.
  virtual std::string GetPath() = 0;
  /// Goes to a path; supplied by the descendant.
  virtual void NavigateTo(const std::string& pPath) = 0;

  /// InsertItem(-1, 0, pItemIdList, -1, "").
  int Add(const TItemIdListPtr& pItemIdList);
  /// A new entry for the item at pIndex (a negative index: the sorted
  /// position, or the end when not sorted) with the indent, the icon (a
  /// negative number: the folder icon now, the item's own from a worker)
  /// and the caption (empty: the item's path, or its name for the desktop
  /// and items without a path); its index.
  int InsertItem(int pIndex, int pIndent, const TItemIdListPtr& pItemIdList, int pIconNumber,
                 std::string_view pCaption);
  /// An entry for an existing combo item (the combo takes it over); its
  /// index.
  int AddComboItem(std::unique_ptr<TVellComboItem> pItem, int pIndex, int pIndent, int pIconNumber,
                   std::string_view pCaption);
  /// Removes the entry and its combo item.
  void Delete(int pIndex);
  /// Removes every entry.
  void Clear();
  /// The first entry whose item names pFullPath (SamePath; never the
  /// desktop by its path) or whose caption is pFullPath by the same rule;
  /// -1 for none.
  int IndexOfPath(std::string_view pFullPath) const;
  /// Less than 100 ms have passed since the list last closed.
  bool IsClosingUp() const;
  /// The combo item of an entry; nullptr for none.
  TVellComboItem* GetVellComboItem(int pIndex) const;
  /// The combo item of the selected entry; nullptr when none is selected.
  TVellComboItem* SelectedComboItem() const { return GetVellComboItem(currentIndex()); }

  /// New entries go to their place by path (byte order; on for a new combo).
  bool Sorted = true;
  TAutoCompleteOptions AutoCompleteOptions() const { return fAutoCompleteOptions; }
  /// Suggest: a list of matching folders under the edit; append only: the
  /// first match completed in the edit; neither: no completion.
  void SetAutoCompleteOptions(TAutoCompleteOptions pValue);
  /// The text was typed rather than chosen.
  bool UseEditText() const { return fUseEditText; }
  /// The width the open list gets: the combo's, or the widest caption plus
  /// room for the image and a scroll bar when that is wider.
  int DroppedWidth() const;
  /// Looks the text up and selects its entry, or keeps the text with no
  /// entry selected (on focus in and out, and after Escape).
  void SynchronizeText();

  void showPopup() override;
  void hidePopup() override;

protected:
  void Select(int pIndex) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  void focusInEvent(QFocusEvent* pEvent) override;
  void focusOutEvent(QFocusEvent* pEvent) override;

private:
  friend class TFolderComboViewer;
  void IconReady(int pIconIndex, TVellIconType pIconType, int64_t pTag);
  /// Frees the combo items of rows about to go.
  void RowsRemoved(int pFirst, int pLast);
  int RowOfItem(int64_t pId) const;

  TAutoCompleteOptions fAutoCompleteOptions{TAutoCompleteOption::acoAutoSuggest,
                                            TAutoCompleteOption::acoAutoAppend};
  int64_t fLastCloseUp = -1000000;
  bool fUseEditText = false;
  std::vector<std::unique_ptr<TVellComboItem>> fComboItems;
  std::shared_ptr<TFolderComboViewer> fViewer;
};

} // namespace norvane
