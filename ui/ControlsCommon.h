// The small controls that the program's forms place instead of the stock
// ones: radio buttons that form one group across containers and move the
// focus by the arrow keys in reading order, check and radio buttons that size
// themselves to their caption, a splitter with styles and a grip, the
// program's icon at its display size, an edit with a rounded frame, a
// transparent control that only reports the mouse, a calendar, a check list
// with group headings and fixed item heights, and a binder that keeps the
// height or width of controls equal to another control's.
//
// The control routines and deferred execution are in ui/Controls.h. GUI
// thread only; the controls' events are std::function members.
#pragma once

#include "settings/ModelCollections.h"
#include "ui/Style.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QSplitter>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace norvane {

class TRadioButtonGroup;

// ---------------------------------------------------------------------------
// Control binder

enum class TControlBinderMode : uint8_t { ApplyWidth, ApplyHeight };

class TControlBinder;

/// The controls a binder keeps the size of; a change applies the sizes.
class TControlBinderItemCollection {
public:
  explicit TControlBinderItemCollection(TControlBinder& pBinder) : fBinder(pBinder) {}
  void Add(QWidget* pControl);
  void Clear();
  int Count() const { return static_cast<int>(fControls.size()); }
  /// nullptr for a control that is gone.
  QWidget* Control(int pIndex) const { return fControls.at(static_cast<size_t>(pIndex)); }
  /// Copies the controls of another collection.
  void Assign(const TControlBinderItemCollection& pOther);
  /// The source's height (ApplyHeight) or width (ApplyWidth) for every
  /// control; nothing without a source.
  void ApplySizeValues();

private:
  TControlBinder& fBinder;
  std::vector<QPointer<QWidget>> fControls;
};

/// Keeps the height (or width) of its destination controls equal to its
/// source's, at once and after every resize of the source.
class TControlBinder : public QObject {
  Q_OBJECT

public:
  explicit TControlBinder(QObject* pOwner = nullptr);
  ~TControlBinder() override;

  QWidget* Source() const { return fSource; }
  /// Stops watching the previous source, watches this one and applies the
  /// sizes once. nullptr: no source (the destinations stay as they are).
  void SetSource(QWidget* pSource);
  TControlBinderMode Mode() const { return fMode; }
  void SetMode(TControlBinderMode pMode);
  TControlBinderItemCollection& DestinationControls() { return fDestinationControls; }
  void SetDestinationControls(const TControlBinderItemCollection& pControls);

protected:
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  QPointer<QWidget> fSource;
  TControlBinderMode fMode = TControlBinderMode::ApplyHeight;
  TControlBinderItemCollection fDestinationControls;
};

// ---------------------------------------------------------------------------
// Buttons sized to their caption

/// Check box and radio button with a caption that sizes the control (with
/// AutoSize, on for a new one): as wide as the caption plus 28 pixels at
/// 96 dpi, at least as wide as the style asks for.
class TVellCheckBox : public QCheckBox {
  Q_OBJECT

public:
  explicit TVellCheckBox(QWidget* pParent = nullptr);

  /// Runs on every change of the check state, also one made by code.
  std::function<void(TVellCheckBox& pSender)> OnClick;

  /// The caption in English ("&" marks the access key); the same one again
  /// does nothing.
  void SetCaption(std::string_view pCaption);
  std::string Caption() const;
  bool AutoSize() const { return fAutoSize; }
  /// Switching it on sizes the control at once.
  void SetAutoSize(bool pValue);
  /// Sets the check without OnClick.
  void SetCheckedWithoutClick(bool pChecked);
  void AdjustButtonSize();
  QSize sizeHint() const override;

protected:
  void changeEvent(QEvent* pEvent) override;

private:
  bool fAutoSize = true;
  bool fClicksDisabled = false;
};

/// A radio button that may belong to a TRadioButtonGroup: the buttons of
/// one group exclude each other wherever they sit, and the arrow keys move
/// the focus through the group's visible buttons in reading order.
class TVellRadioButton : public QRadioButton {
  Q_OBJECT

public:
  explicit TVellRadioButton(QWidget* pParent = nullptr);
  ~TVellRadioButton() override;

  /// Runs when the button becomes checked, after the group unchecked the
  /// others.
  std::function<void(TVellRadioButton& pSender)> OnClick;

  TRadioButtonGroup* RadioGroup() const { return fRadioGroup; }
  /// Leaves the old group and joins the new one (nullptr: none).
  void SetRadioGroup(TRadioButtonGroup* pGroup);

  void SetCaption(std::string_view pCaption);
  std::string Caption() const;
  bool AutoSize() const { return fAutoSize; }
  void SetAutoSize(bool pValue);
  void AdjustButtonSize();
  QSize sizeHint() const override;

protected:
  void keyPressEvent(QKeyEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;
  void nextCheckState() override;

private:
  friend class TRadioButtonGroup;
  QPointer<TRadioButtonGroup> fRadioGroup;
  bool fAutoSize = true;
};

/// Radio buttons that exclude each other across containers, kept in the
/// order of their screen positions (row by row, then left to right) at the
/// time of the last addition.
class TRadioButtonGroup : public QObject {
  Q_OBJECT

public:
  explicit TRadioButtonGroup(QObject* pOwner = nullptr);
  ~TRadioButtonGroup() override;

  void Add(TVellRadioButton* pRadioButton);
  void Remove(TVellRadioButton* pRadioButton);
  int Count() const { return static_cast<int>(fRadioButtons.size()); }
  TVellRadioButton* GetItem(int pIndex) const;
  auto begin() const { return fRadioButtons.begin(); }
  auto end() const { return fRadioButtons.end(); }

  /// The visible button before (or after) pFrom in the group's order,
  /// wrapping around; pFrom itself when it is the only visible one.
  TVellRadioButton* Neighbour(TVellRadioButton* pFrom, bool pForward) const;

private:
  friend class TVellRadioButton;
  /// The button became checked: the others of the group are unchecked.
  void Checked(TVellRadioButton* pButton);
  std::vector<QPointer<TVellRadioButton>> fRadioButtons;
};

// ---------------------------------------------------------------------------
// Splitter

enum class TSplitterStyle : uint8_t { SingleLine, Filled, Empty, Gradient };
/// The pane a splitter handle belongs to, which decides the direction of its
/// gradient: left/right for side-by-side panes, top/bottom for stacked ones.
enum class TSplitterAlign : uint8_t { alLeft, alRight, alTop, alBottom };

/// A splitter whose handles draw a line, a fill, nothing or a gradient, with
/// an optional grip of ten dots; reports the end of a sizing drag.
class TVellSplitter : public QSplitter {
  Q_OBJECT

public:
  explicit TVellSplitter(Qt::Orientation pOrientation, QWidget* pParent = nullptr);

  /// After the user let go of a handle.
  std::function<void(TVellSplitter& pSender)> OnStopSizing;

  TSplitterStyle Style() const { return fStyle; }
  void SetStyle(TSplitterStyle pStyle);
  bool ShowGrip() const { return fShowGrip; }
  void SetShowGrip(bool pValue);
  TColor GradientColor() const { return fGradientColor; }
  void SetGradientColor(TColor pColor);
  /// The colour of lines and fills: the active-border colour, on the dark
  /// style the panel colour's contrasting shade (factor 0.24); a colour set
  /// here wins (kColorNone returns to the default).
  TColor Color() const;
  void SetColor(TColor pColor);
  TSplitterAlign Align() const;
  void SetAlign(TSplitterAlign pAlign);

protected:
  QSplitterHandle* createHandle() override;

private:
  friend class TVellSplitterHandle;
  TSplitterStyle fStyle = TSplitterStyle::SingleLine;
  bool fShowGrip = false;
  TColor fGradientColor = kColorNone;
  TColor fColor = kColorNone;
  int fAlign = -1; // -1: from the orientation
};

// ---------------------------------------------------------------------------
// Small controls

/// The program's icon (a picture of its resources, "MAINICON" by default)
/// drawn at the control's size, sharp at every resolution.
class TProductIcon : public QLabel {
  Q_OBJECT

public:
  explicit TProductIcon(QWidget* pParent = nullptr);
  const std::string& ResourceName() const { return fResourceName; }
  /// Stores the name and loads the picture again.
  void SetResourceName(std::string_view pName);

protected:
  void resizeEvent(QResizeEvent* pEvent) override;
  void showEvent(QShowEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  void LoadIcon();
  std::string fResourceName = "MAINICON";
};

/// The icon of the program's resources named pName (":/norvane/<name>.svg"
/// or ".png"); a null icon when there is none.
QIcon ProgramResourceIcon(std::string_view pName);

/// The frame of the fields that draw their own: the contrasting shade of the
/// button face (factor 0.2), so that it shows on the light and the dark
/// style alike.
TColor FieldFrameColor();

/// An edit with a frame of rounded corners: the highlight colour while it
/// has the focus, the text colour while the pointer is over it, the field
/// frame colour otherwise.
class TVellRoundEdit : public QLineEdit {
  Q_OBJECT

public:
  explicit TVellRoundEdit(QWidget* pParent = nullptr);
  /// The frame's colour now (a colour value of the style).
  TColor FrameColor() const;

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
};

/// A control that draws nothing and reports the mouse and drags over it.
class TTransparentControl : public QWidget {
  Q_OBJECT

public:
  explicit TTransparentControl(QWidget* pParent = nullptr);

  std::function<void(TTransparentControl& pSender, Qt::MouseButton pButton,
                     Qt::KeyboardModifiers pModifiers, QPoint pPosition)>
      OnMouseDown;
  std::function<void(TTransparentControl& pSender, Qt::MouseButton pButton,
                     Qt::KeyboardModifiers pModifiers, QPoint pPosition)>
      OnMouseUp;
  std::function<void(TTransparentControl& pSender)> OnClick;
  /// pAccept (false on entry) says whether a drop would be taken.
  std::function<void(TTransparentControl& pSender, const QMimeData& pData, QPoint pPosition,
                     bool& pAccept)>
      OnDragOver;

protected:
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void dragEnterEvent(QDragEnterEvent* pEvent) override;
  void dragMoveEvent(QDragMoveEvent* pEvent) override;

private:
  bool fPressed = false;
};

/// A calendar that takes its parent's font.
class TVellCalendarView : public QCalendarWidget {
  Q_OBJECT

public:
  explicit TVellCalendarView(QWidget* pParent = nullptr);
};

/// A check list whose items that start with GroupPrefix ("//") are group
/// headings (shown without the prefix, not checkable, on the group colour),
/// with item heights that stay as set, optional toggling by a click
/// anywhere on an item, and several columns.
class TVellCheckGroup : public QListWidget {
  Q_OBJECT

public:
  static constexpr std::string_view GroupPrefix = "//";

  explicit TVellCheckGroup(QWidget* pParent = nullptr);

  /// After a check changed (by the user or by code), with the item.
  std::function<void(TVellCheckGroup& pSender, int pIndex)> OnChange;

  /// Replaces the items (texts as given, headings with their prefix).
  void SetItems(const std::vector<std::string>& pItems);
  std::vector<std::string> Items() const;
  void AddItem(std::string_view pText);
  int ItemCount() const { return count(); }
  /// The text as given (a heading with its prefix).
  std::string ItemText(int pIndex) const;
  bool IsHeading(int pIndex) const;
  bool Checked(int pIndex) const;
  void SetChecked(int pIndex, bool pChecked);

  /// The height of every item, at 96 dpi.
  void SetItemHeight(int pPixelsAt96);
  int ItemHeight() const { return fItemHeightAt96; }
  void SetToggleOnItemClick(bool pValue) { fToggleOnItemClick = pValue; }
  int Columns() const { return fColumns; }
  void SetColumns(int pColumns);
  /// The background of headings (the contrasting shade of the list colour
  /// when kColorNone, light grey on the light style).
  void SetGroupColor(TColor pColor);
  TColor GroupColor() const;

protected:
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;
  void changeEvent(QEvent* pEvent) override;

private:
  void StyleItem(QListWidgetItem& pItem) const;
  void RestyleItems();
  void UpdateGrid();
  int fItemHeightAt96 = 20;
  bool fToggleOnItemClick = false;
  int fColumns = 1;
  TColor fGroupColor = kColorNone;
};

} // namespace norvane
