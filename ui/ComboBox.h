// The program's combo boxes: TVellComboBox takes only allowed characters,
// marks an invalid value with a red frame (also by checking the text against
// its items as it is typed), can be drawn as a rounded field, and leaves the
// mouse wheel to the page unless asked; TVellComboBoxEx has images and
// taller items; TTypedComboBox<T> carries an enumeration value per item,
// TComboBox<T> any value (a column id), filled fast before it is first shown;
// TCheckListCombobox drops down a check list and lists the checked entries
// grouped by their headings in its caption.
//
// GUI thread only; design events are std::function members.
#pragma once

#include "platform/Exceptions.h"
#include "services/Debug.h"
#include "ui/ControlsCommon.h"
#include "ui/Form.h"
#include "ui/Panel.h"
#include "ui/detail/CharacterFilter.h"

#include <QComboBox>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace norvane {

class IUpdatable;
struct TShellColumnId; // foundation/ShellColumnId.h (moc cannot read <compare>)

class TVellComboBox : public QComboBox {
  Q_OBJECT

public:
  explicit TVellComboBox(QWidget* pParent = nullptr);

  /// The text changed (typed, or another item chosen).
  std::function<void(TVellComboBox& pSender)> OnChange;
  /// The user chose an item.
  std::function<void(TVellComboBox& pSender)> OnClick;
  std::function<void(TVellComboBox& pSender)> OnResize;

  std::string ValidChars() const { return fFilter.ValidChars; }
  void SetValidChars(std::string_view pValidChars) { fFilter.ValidChars = pValidChars; }
  std::map<char32_t, std::string>& CharacterReplacementMap() { return fFilter.Replacements; }
  bool IsValidChar(char32_t pChar) const { return fFilter.IsValidChar(pChar); }
  std::string TransformString(std::string_view pStringToTransform) const;

  TPanelStyle PanelStyle() const { return fPanelStyle; }
  /// Rounded: no frame of the style, a rounded frame of its own and the
  /// control cut to rounded corners.
  void SetPanelStyle(TPanelStyle pStyle);
  /// Whether the wheel changes the value while the list is closed (off for
  /// a new combo box: the wheel scrolls the page around it).
  bool Scrollable() const { return fScrollable; }
  void SetScrollable(bool pValue) { fScrollable = pValue; }
  bool IsInvalid() const { return fIsInvalid; }
  /// Stores and repaints (the red frame).
  void SetIsInvalid(bool pValue);
  /// The least width of the open list, at 96 dpi (250 for a new one).
  void SetMinWidth(int pPixelsAt96) { fMinWidth = pPixelsAt96; }
  int MinWidth() const { return fMinWidth; }
  /// Checks the text against the items (ignoring case) on every change of
  /// an editable combo box and sets IsInvalid.
  bool AutoValidate() const { return fAutoValidate; }
  void SetAutoValidate(bool pValue);
  /// The field's colour while the combo box is disabled (the button face
  /// for a new one).
  TColor DisabledColor() const { return fDisabledColor; }
  void SetDisabledColor(TColor pColor);
  /// The number of items the open list shows (20 for a new one).
  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int pCount) { setMaxVisibleItems(pCount); }
  bool IsDroppedDown() const { return fIsDroppedDown; }
  /// The combo box, its edit or its list has the focus.
  bool Focused() const;

  void showPopup() override;
  void hidePopup() override;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void wheelEvent(QWheelEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  bool event(QEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void Validate();
  void ApplyDisabledColor();
  /// Watches the edit part for typed keys (once it exists).
  void HookLineEdit();
  QPointer<QLineEdit> fHookedEdit;
  detail::TCharacterFilter fFilter;
  TPanelStyle fPanelStyle = TPanelStyle::Normal;
  bool fScrollable = false;
  bool fIsInvalid = false;
  int fMinWidth = 250;
  bool fAutoValidate = false;
  bool fIsDroppedDown = false;
  TColor fDisabledColor = clBtnFace;
  bool fApplyingPalette = false;
};

/// A combo box with images and items at least 1.44 text heights high (24
/// items open at a time).
class TVellComboBoxEx : public QComboBox {
  Q_OBJECT

public:
  explicit TVellComboBoxEx(QWidget* pParent = nullptr);
  /// max(the style's item height, the image height, round(1.44 × the height
  /// of "M")).
  int ItemHeight() const;
};

/// A combo box whose items carry a value of the enumeration T.
template <typename T> class TTypedComboBox : public TVellComboBox {
  static_assert(std::is_enum_v<T> || std::is_integral_v<T>,
                "Generic type has to be an ordinal type.");

public:
  using TConvertTypeToStringFunction = std::function<std::string(T)>;
  explicit TTypedComboBox(QWidget* pParent = nullptr) : TVellComboBox(pParent) {}

  /// Adds the caption pConvertFunction gives for the value; the new index.
  int AddTypedItem(T pItem, const TConvertTypeToStringFunction& pConvertFunction) {
    addItem(QString::fromStdString(pConvertFunction(pItem)),
            QVariant::fromValue(static_cast<qlonglong>(pItem)));
    return count() - 1;
  }
  /// The first index carrying the value; -1 when none does.
  int GetIndexOfTypedItem(T pItem) const {
    for (int i = 0; i < count(); ++i)
      if (itemData(i).toLongLong() == static_cast<qlonglong>(pItem))
        return i;
    return -1;
  }
  /// EInvalidArgumentValue "pIndex", the index, "Index not valid." outside
  /// 0 .. count - 1.
  int64_t GetTypedItemOrdinalValue(int pIndex) const {
    if (pIndex < 0 || pIndex >= count())
      throw EInvalidArgumentValue("pIndex", std::to_string(pIndex), "Index not valid.");
    return itemData(pIndex).toLongLong();
  }
  T GetTypedItem(int pIndex) const { return static_cast<T>(GetTypedItemOrdinalValue(pIndex)); }
  /// False with nothing selected, also when the item is not in the list.
  bool IsSelected(T pItem) const {
    const int index = currentIndex();
    return index >= 0 && index == GetIndexOfTypedItem(pItem);
  }
};

/// A combo box whose items carry a value of T. Until it is first painted
/// (or opened) its items live in a list of its own, so that long lists fill
/// fast; then they move into the control in one batch and the selection
/// made meanwhile is restored. Use the operations below rather than
/// QComboBox's, which see the items only from then on.
template <typename T> class TComboBox : public TVellComboBox {
public:
  /// One value of an item.
  struct TDataWrapper {
    T fData;
  };

  explicit TComboBox(QWidget* pParent = nullptr) : TVellComboBox(pParent) {}

  /// Adds an item. While cached, a caption that is already there raises
  /// EInvalidArgumentValue "Duplicate entries are not allowed" when the
  /// debug log is on, and is otherwise added with "DUPLICATE_" in front (as
  /// often as needed to make it new).
  void AddTypedItem(std::string_view pItemText, const T& pItem) {
    if (!fCached) {
      AddDirect(QString::fromUtf8(pItemText.data(), static_cast<qsizetype>(pItemText.size())),
                pItem);
      return;
    }
    std::string caption(pItemText);
    while (CachedIndexOfExact(caption) >= 0) {
      if (TDebug::IsActive())
        throw EInvalidArgumentValue("Duplicate entries are not allowed");
      caption = "DUPLICATE_" + caption;
    }
    fCachedItems.emplace_back(std::move(caption), TDataWrapper{pItem});
  }
  /// The value of item pIndex; EInvalidArgumentValue outside the items.
  T GetTypedItem(int pIndex) const {
    CheckIndex(pIndex);
    if (fCached)
      return fCachedItems[static_cast<size_t>(pIndex)].second.fData;
    return fData.at(itemData(pIndex).toLongLong()).fData;
  }
  /// The first index whose value equals pItem (by pComparer, else ==); -1.
  int GetIndexOfTypedItem(const T& pItem,
                          const std::function<bool(const T&, const T&)>& pComparer = {}) const {
    for (int i = 0; i < ItemCount(); ++i) {
      const T value = GetTypedItem(i);
      if (pComparer ? pComparer(value, pItem) : value == pItem)
        return i;
    }
    return -1;
  }
  bool IsSelected(const T& pItem) const {
    const int index = ItemIndex();
    return index >= 0 && index == GetIndexOfTypedItem(pItem);
  }
  void Clear() {
    fCachedItems.clear();
    fCachedIndex = -1;
    fCachedText.clear();
    fData.clear();
    clear();
  }
  void Delete(int pIndex) {
    CheckIndex(pIndex);
    if (fCached) {
      fCachedItems.erase(fCachedItems.begin() + pIndex);
      return;
    }
    fData.erase(itemData(pIndex).toLongLong());
    removeItem(pIndex);
  }
  /// The first caption equal to pValue without regard to case; -1.
  int IndexOf(std::string_view pValue) const {
    const QString value = QString::fromUtf8(pValue.data(), static_cast<qsizetype>(pValue.size()));
    for (int i = 0; i < ItemCount(); ++i)
      if (QString::compare(QString::fromStdString(Caption(i)), value, Qt::CaseInsensitive) == 0)
        return i;
    return -1;
  }
  std::vector<std::string> Captions() const {
    std::vector<std::string> captions;
    for (int i = 0; i < ItemCount(); ++i)
      captions.push_back(Caption(i));
    return captions;
  }
  /// A copy of the captions.
  std::vector<std::string> Items() const { return Captions(); }
  int ItemCount() const { return fCached ? static_cast<int>(fCachedItems.size()) : count(); }
  int ItemIndex() const { return fCached ? fCachedIndex : currentIndex(); }
  /// A valid index also sets the text.
  void SetItemIndex(int pIndex) {
    if (!fCached) {
      setCurrentIndex(pIndex);
      return;
    }
    fCachedIndex = pIndex;
    if (pIndex >= 0 && pIndex < ItemCount())
      fCachedText = fCachedItems[static_cast<size_t>(pIndex)].first;
  }
  std::string Text() const { return fCached ? fCachedText : currentText().toStdString(); }
  /// Also selects the item of that caption (or none).
  void SetText(std::string_view pText) {
    if (!fCached) {
      const int index = IndexOf(pText);
      if (index >= 0)
        setCurrentIndex(index);
      else if (isEditable())
        setEditText(QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size())));
      return;
    }
    fCachedText = std::string(pText);
    fCachedIndex = IndexOf(pText);
  }
  /// Whether the items still live in the combo box's own list.
  bool IsCached() const { return fCached; }
  /// Moves the cached items into the control (the first paint does it).
  void Flush() {
    if (!fCached)
      return;
    fCached = false;
    auto items = std::move(fCachedItems);
    fCachedItems.clear();
    {
      const QSignalBlocker blocker(this);
      setUpdatesEnabled(false);
      for (auto& [caption, wrapper] : items)
        AddDirect(QString::fromStdString(caption), wrapper.fData);
      setUpdatesEnabled(true);
    }
    if (fCachedIndex >= 0)
      setCurrentIndex(fCachedIndex);
    else if (!fCachedText.empty())
      SetText(fCachedText);
    else
      setCurrentIndex(-1);
  }

  void showPopup() override {
    Flush();
    TVellComboBox::showPopup();
  }

protected:
  void paintEvent(QPaintEvent* pEvent) override {
    Flush();
    TVellComboBox::paintEvent(pEvent);
  }

private:
  void AddDirect(const QString& pCaption, const T& pItem) {
    const qlonglong key = fNextKey++;
    fData.emplace(key, TDataWrapper{pItem});
    addItem(pCaption, QVariant::fromValue(key));
  }
  std::string Caption(int pIndex) const {
    return fCached ? fCachedItems[static_cast<size_t>(pIndex)].first
                   : itemText(pIndex).toStdString();
  }
  int CachedIndexOfExact(const std::string& pCaption) const {
    for (size_t i = 0; i < fCachedItems.size(); ++i)
      if (fCachedItems[i].first == pCaption)
        return static_cast<int>(i);
    return -1;
  }
  void CheckIndex(int pIndex) const {
    if (pIndex < 0 || pIndex >= ItemCount())
      throw EInvalidArgumentValue("pIndex", std::to_string(pIndex), "Index not valid.");
  }

  bool fCached = true;
  std::vector<std::pair<std::string, TDataWrapper>> fCachedItems;
  int fCachedIndex = -1;
  std::string fCachedText;
  std::map<qlonglong, TDataWrapper> fData;
  qlonglong fNextKey = 0;
};

/// The combo box of shell columns.
using TShellColumnComboBox = TComboBox<TShellColumnId>;

/// The pop-up of the check-list combo box: a check list in a thin frame.
class TAutoHideCheckList : public TVellAutoHideForm {
  Q_OBJECT

public:
  explicit TAutoHideCheckList(QWidget* pOwner = nullptr);
  TVellCheckGroup* CheckListBox() const { return fCheckListBox; }

private:
  TVellCheckGroup* fCheckListBox = nullptr;
};

/// A drop-down check list whose caption lists the checked entries, each
/// after its heading ("Documents: PDF, Word, Pictures: PNG"); a caption
/// typed or set checks the entries it names.
class TCheckListCombobox : public TVellPopupPanel<TAutoHideCheckList> {
  Q_OBJECT

public:
  explicit TCheckListCombobox(QWidget* pParent = nullptr);
  ~TCheckListCombobox() override;

  /// After the checks changed and the caption was rebuilt.
  std::function<void(TCheckListCombobox& pSender)> OnChange;
  std::function<void(TCheckListCombobox& pSender)> OnEnter;
  std::function<void(TCheckListCombobox& pSender)> OnExit;

  /// The entries (headings begin with TVellCheckGroup::GroupPrefix).
  void SetItems(const std::vector<std::string>& pItems);
  std::vector<std::string> Items() const;
  bool GetChecked(int pIndex) const;
  /// Checks the entry and rebuilds the caption.
  void SetChecked(int pIndex, bool pValue);
  int Columns() const;
  void SetColumns(int pColumns);
  TVellCheckGroup* CheckList() const;

protected:
  /// The caption changed: the entries it names become checked.
  void TextChanged() override;
  /// The caption from the checked entries.
  void UpdateCaption() override;
  void PopupShowing() override;

private:
  int HeadingOf(int pIndex) const;
  std::shared_ptr<IUpdatable> fUpdatable;
  bool fFocusInside = false;
};

} // namespace norvane
