// The rows of the pattern grid: lazy creation of their controls, the
// pattern they build, and the rules that help while typing.
#include "concurrency/Validators.h"
#include "foundation/ItemModelTypes.h"
#include "foundation/StringUtils.h"
#include "model/metadata/MetaDataColumns.h"
#include "platform/Exceptions.h"
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManagerEx.h"
#include "searchui/PatternPreview.h"
#include "searchui/detail/PatternIcons.h"
#include "services/GlobalContainer.h"
#include "settings/FileTypeGroups.h"
#include "shell/ColumnCatalogue.h"
#include "shellui/Dialogs.h"
#include "ui/ComboBox.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ImageList.h"
#include "ui/Resources.h"
#include "ui/Style.h"
#include "ui/Translate.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <algorithm>

namespace norvane {
namespace {

// Gap kept free on the left and on the right of a box within its column, before scaling to the
// control's DPI. At a scale of 1, a column 100 wide leaves 90 for the box.
constexpr int cBoxMarginH = 5;
// Both hints stay untranslated here and go through Tr when they are set; UpdatePatternClassState
// swaps one for the other as the target changes.
const char* const cPatternHint = TrNoop("Use this text field to enter the desired pattern");
const char* const cContentHint =
    TrNoop("Combine multiple file content filters, using the syntax {word1;word2;word3;...}. The "
           "search will only return files that contain ALL of the search words.");
const char* const cOtherTarget = TrNoop("Other...");
/// The frame of an invalid pattern, as the program's combo boxes draw it.
constexpr TColor cInvalidFrameColor = 0x0000FF;

// The length is passed along, so the view need not end in a null character.
QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

bool IsTarget(const TShellColumnId& pColumn, TPatternTarget pTarget) {
  return pColumn == PatternTargetColumn(pTarget);
}

// Case-sensitive and case-insensitive content count alike: both force the exact class in
// UpdatePatternClassState and bring up the warning in ShowPreview.
bool IsContentTarget(const TShellColumnId& pColumn) {
  return IsTarget(pColumn, TPatternTarget::ptaFileContent) ||
         IsTarget(pColumn, TPatternTarget::ptaFileContentCaseInsensitive);
}

/// The file groups of the settings, as file-group patterns look them up.
std::shared_ptr<IFileTypeGroups> FileGroups() {
  // The result is null when no provider is registered or none is resolved, and callers must test
  // for it. The groups are fetched anew on each call and not kept by the row.
  TVellGlobalContainer& container = TVellGlobalContainer::Global();
  if (!container.IsRegistered<IFileTypeGroupsProvider>())
    return nullptr;
  std::shared_ptr<IFileTypeGroupsProvider> provider = container.Resolve<IFileTypeGroupsProvider>();
  return provider ? provider->GetFileTypes() : nullptr;
}

/// Columns a custom target may not be: those offered already and the
/// columns the named targets stand for.
bool SkipCustomTargetColumn(const TPatternTargetList& pTargets, const TShellColumnId& pColumn) {
  if (pTargets.Contains(pColumn))
    return true;
  // A column without a view type of its own cannot be one of the named targets, so it stays
  // available as a custom target.
  const std::optional<TViewType> own = TMetaDataHelper::TryFromShellColumnId(pColumn);
  if (!own)
    return false;
  switch (*own) {
  case TViewType::vt_Name:
  case TViewType::vt_DisplayPath:
  case TViewType::vt_Size:
  case TViewType::vt_Allocated:
  case TViewType::vt_Owner:
  case TViewType::vt_DisplayPathWithoutName:
  case TViewType::vt_FullPath:
  case TViewType::vt_PathWithoutName:
    return true;
  default:
    return false;
  }
}

} // namespace

// A named target shows its own caption; other columns fall back on their metadata description. The
// target box and the width measurement both use this text, so they agree.
std::string PatternTargetColumnCaption(const TShellColumnId& pColumn) {
  TPatternTarget target{};
  if (TryGetPatternTarget(pColumn, target))
    return PatternTargetCaption(target);
  return TMetaDataColumnHelper::GetDescription(pColumn);
}

// --- The pattern edit ----------------------------------------------------------

/// The pattern text: a plain edit while no file groups are offered (no
/// drop-down button, the text across the whole field), an edit with a
/// drop-down list of the groups while they are.
class TPatternEdit : public TVellComboBox {
public:
  explicit TPatternEdit(QWidget* pParent) : TVellComboBox(pParent) {
    setEditable(true);
    // The list must not complete what is typed, and NoInsert keeps Enter from adding the typed
    // text to the list of groups.
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // Typing must not pick an entry of the groups' list by its prefix.
    setDuplicatesEnabled(true);
  }
  bool SimpleStyle() const { return fSimple; }
  // Changes the look and the room for the text, but leaves the list entries alone. The edit is
  // placed again because the drop-down button's room is gained or lost.
  void SetSimpleStyle(bool pValue) {
    if (fSimple == pValue)
      return;
    fSimple = pValue;
    FitEdit();
    update();
  }
  // The keyboard can open a combo box as well, so hiding the button would not be enough to keep
  // the list shut in the simple style.
  void showPopup() override {
    if (!fSimple)
      TVellComboBox::showPopup();
  }

protected:
  void initStyleOption(QStyleOptionComboBox* pOption) const override {
    TVellComboBox::initStyleOption(pOption);
    if (fSimple)
      pOption->subControls &= ~QStyle::SC_ComboBoxArrow;
  }
  // The base class puts the edit back beside the button on a resize, so FitEdit has to come after
  // it.
  void resizeEvent(QResizeEvent* pEvent) override {
    TVellComboBox::resizeEvent(pEvent);
    FitEdit();
  }
  void paintEvent(QPaintEvent* pEvent) override {
    if (!fSimple) {
      TVellComboBox::paintEvent(pEvent);
      return;
    }
    // The frame of a plain edit: the combo box would draw the separator of
    // its button even without the button.
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = rect();
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    if (hasFocus())
      option.state |= QStyle::State_HasFocus;
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    if (IsInvalid()) {
      // The frame is moved inwards by half the pen width so that the stroke stays inside the
      // widget: a pen of 2 insets the rectangle by 1 on each side.
      const int pen = std::max(2, ScaleToControlDpi(this, 2));
      painter.setPen(QPen(ToQColor(cInvalidFrameColor), pen));
      painter.drawRect(QRectF(rect()).adjusted(pen / 2.0, pen / 2.0, -pen / 2.0, -pen / 2.0));
    }
  }
  // The base class handles the event first, since it may place the edit again; FitEdit then has
  // the last word on the geometry.
  bool event(QEvent* pEvent) override {
    const bool result = TVellComboBox::event(pEvent);
    switch (pEvent->type()) {
    case QEvent::Show:
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::LayoutDirectionChange:
      FitEdit();
      break;
    default:
      break;
    }
    return result;
  }

private:
  /// The combo box places its edit left of the drop-down button; in the
  /// simple style the edit takes that room too.
  void FitEdit() {
    // There is no line edit until the constructor has called setEditable.
    if (!lineEdit())
      return;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // In the simple style the right margin mirrors the left one. If the widget is 200 wide and the
    // field starts at 3, the right edge becomes 199 - 3 = 196, which leaves three pixels free on
    // both sides.
    QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    if (fSimple)
      field.setRight(rect().right() - (field.left() - rect().left()));
    lineEdit()->setGeometry(field);
  }
  bool fSimple = true;
};

// --- TPatternGridPanel ---------------------------------------------------------

TPatternGridPanel::TPatternGridPanel(QWidget* pParent, QHeaderView* pHeader,
                                     std::shared_ptr<TPatternTargetList> pTargets,
                                     TShellColumnId pDefaultTarget, TPatternType pDefaultType,
                                     TOptionalColumns pColumns)
    : QWidget(pParent), fHeader(pHeader), fTargets(std::move(pTargets)),
      fDefaultTarget(pDefaultTarget), fDefaultType(pDefaultType), fColumns(pColumns) {
  // The constructor makes no controls; Initialize does that later, so a long list of rows stays
  // cheap until rows are seen or used. The row itself takes no focus, its controls do.
  setFixedHeight(ScaleToControlDpi(this, 34));
  setAutoFillBackground(true);
  setFocusPolicy(Qt::NoFocus);
}

// The change handler captures this row while the target list is shared and may outlive it, so it
// must be removed here. A cookie of 0 means that the controls were not created and nothing was
// registered. The balloon is hidden only if it belongs to this row's edit, which still exists
// because child widgets are deleted after this body.
TPatternGridPanel::~TPatternGridPanel() {
  if (fTargetsCookie != 0)
    fTargets->RemoveChangeHandler(fTargetsCookie);
  if (fPatternEdit && ComboBoxWithBalloonHint() == fPatternEdit)
    HideComboBoxBalloonHint(fPatternEdit);
}

// The five accessors create the controls on demand, so calling one turns a row that was not yet
// painted into a full one. Pattern, Active and EqualsPattern avoid that cost by answering from
// fPattern instead.
QCheckBox* TPatternGridPanel::CheckBox() {
  Initialize();
  return fCheckBox;
}
QComboBox* TPatternGridPanel::TypeBox() {
  Initialize();
  return fTypeBox;
}
QComboBox* TPatternGridPanel::PatternEdit() {
  Initialize();
  return fPatternEdit;
}
QComboBox* TPatternGridPanel::TargetBox() {
  Initialize();
  return fTargetBox;
}
QComboBox* TPatternGridPanel::ClassBox() {
  Initialize();
  return fClassBox;
}

// Turns a light row into a full one, once. It runs from the first paint, from an accessor, or from
// a method that needs the controls; later calls return at once. OnInitialized is called last, when
// the controls are filled and placed.
void TPatternGridPanel::Initialize() {
  if (fInitialized)
    return;
  // New children stay hidden until ResizeSubControls has placed them, so
  // they appear at once in their places.
  CreateSubControls();
  LoadPatternIntoControls();
  // Set after loading and before placing: until now SelectedTarget and SelectedClass answer from
  // fPattern and AvailableTargetsChanged ignores additions, while ResizeSubControls does nothing
  // as long as the flag is off.
  fInitialized = true;
  ResizeSubControls();
  fInitializing = false;
  // The first paint drew nothing of the row itself (its selection, its line).
  update();
  if (OnInitialized)
    OnInitialized(this);
}

// Start values are set before the signals are connected, so filling the boxes does not reach
// OnChange.
void TPatternGridPanel::CreateSubControls() {
  fCheckBox = new QCheckBox(this);
  fCheckBox->setChecked(true);
  fCheckBox->setToolTip(Tr("Check to activate this pattern"));
  // A control is created even if its column is not offered, because the other methods use all five
  // without asking. It is merely kept out of the focus order.
  if (!fColumns.Contains(TOptionalColumn::hcActive))
    fCheckBox->setFocusPolicy(Qt::NoFocus);

  fTypeBox = new TVellComboBox(this);
  fTypeBox->setToolTip(Tr("Allows you to choose if matches should be included or excluded"));
  // The index is cast to and from TPatternType, so the entries must stand in the order of its
  // values.
  fTypeBox->addItem(Q(PatternTypeToString(TPatternType::ptyInclude)));
  fTypeBox->addItem(Q(PatternTypeToString(TPatternType::ptyExclude)));
  fTypeBox->setCurrentIndex(static_cast<int>(fDefaultType));
  if (!fColumns.Contains(TOptionalColumn::hcAction))
    fTypeBox->setFocusPolicy(Qt::NoFocus);

  fPatternEdit = new TPatternEdit(this);
  fPatternEdit->setToolTip(Tr(cPatternHint));
  // The edit shows no menu of its own, and none of the grid's either.
  fPatternEdit->lineEdit()->setContextMenuPolicy(Qt::PreventContextMenu);

  fTargetBox = new TVellComboBox(this);
  fTargetBox->setToolTip(Tr("Choose the attribute that the pattern is matched against."));
  // Item i of the box belongs to fBoxTargets[i]. "Other..." has no entry there and sits one past
  // the end: with six targets at 0 to 5, its index is 6. SelectedTarget and PatternTargetChange
  // rely on this.
  for (const TShellColumnId& column : fTargets->Items())
    AddTargetItem(column);
  if (fAllowCustomTargets)
    fTargetBox->addItem(Tr(cOtherTarget));
  fTargetBox->SetDropDownCount(fTargetBox->count());
  SelectTarget(fDefaultTarget);

  fClassBox = new TVellComboBox(this);
  fClassBox->setToolTip(Tr("Choose the type of pattern here"));
  // As with the type box, the index is cast to the enumeration, so this order must match the
  // values of TPatternClass.
  for (TPatternClass cls :
       {TPatternClass::pcWildcard, TPatternClass::pcRegEx, TPatternClass::pcExact})
    fClassBox->addItem(Q(PatternClassToString(cls)));
  fClassBox->setCurrentIndex(0);
  if (!fColumns.Contains(TOptionalColumn::hcPatternType))
    fClassBox->setFocusPolicy(Qt::NoFocus);

  for (QWidget* control : {static_cast<QWidget*>(fCheckBox), static_cast<QWidget*>(fTypeBox),
                           static_cast<QWidget*>(fPatternEdit), static_cast<QWidget*>(fTargetBox),
                           static_cast<QWidget*>(fClassBox)})
    control->installEventFilter(this);
  // A mouse press in the text reaches the inner line edit and not the combo box, so it needs the
  // filter as well.
  fPatternEdit->lineEdit()->installEventFilter(this);

  // This box and the type box call OnChange directly instead of DoChange, so switching them leaves
  // the invalid mark of the text in place.
  connect(fCheckBox, &QCheckBox::toggled, this, [this] {
    if (!fLoading && OnChange)
      OnChange(this);
  });
  connect(fTypeBox, &QComboBox::currentIndexChanged, this, [this] {
    if (!fLoading && OnChange)
      OnChange(this);
  });
  connect(fPatternEdit, &QComboBox::editTextChanged, this, &TPatternGridPanel::PatternEditChange);
  // textEdited comes from the user's typing and not from setEditText, so filling the edit in code
  // does not forget that a group was chosen.
  connect(fPatternEdit->lineEdit(), &QLineEdit::textEdited, this, [this] { fGroupChosen = false; });
  connect(fPatternEdit, &QComboBox::activated, this, [this](int pIndex) {
    // A file group chosen from the list.
    if (fLoading || pIndex < 0)
      return;
    fGroupChosen = true;
    // If this moves the box to another target, PatternTargetChange runs and reports the change. If
    // the file type was selected already there is no signal, hence the direct update of the class
    // state below.
    SelectTarget(PatternTargetColumn(TPatternTarget::ptaFileType));
    UpdatePatternClassState();
  });
  connect(fTargetBox, &QComboBox::currentIndexChanged, this,
          &TPatternGridPanel::PatternTargetChange);
  connect(fClassBox, &QComboBox::currentIndexChanged, this, [this] { DoChange(); });
  // The list is shared between rows, so a custom target added in one reaches the others through
  // this handler. The destructor needs the cookie to unregister.
  fTargetsCookie = fTargets->AddChangeHandler(
      [this](const TShellColumnId& pAdded) { AvailableTargetsChanged(pAdded); });

  // Derived rows add their own controls here. The call comes from Initialize and not from the
  // constructor, where an override would not be reached yet.
  CreateExtraControls();
}

// Copies fPattern into the controls, both on first creation and when AssignPattern gives a new
// pattern to a full row. Without a pattern the defaults from CreateSubControls stay.
void TPatternGridPanel::LoadPatternIntoControls() {
  if (!fPattern)
    return;
  // Setting the controls raises their change signals; the flag keeps those from guessing a target,
  // opening the column dialog or reporting a change.
  fLoading = true;
  fPatternEdit->setEditText(Q(fPattern->GetPattern()));
  // A text longer than the field then shows its beginning.
  fPatternEdit->lineEdit()->setCursorPosition(0);
  fCheckBox->setChecked(fPattern->GetActive());
  const TShellColumnId target = fPattern->GetTarget();
  // Add may already have put the target into this row's box through AvailableTargetsChanged, or
  // may not have if the row has no controls yet or takes no custom targets. The second search
  // tells the two apart and avoids a duplicate entry.
  if (std::find(fBoxTargets.begin(), fBoxTargets.end(), target) == fBoxTargets.end()) {
    // Rows that take custom targets offer it from now on.
    fTargets->Add(target);
    // This row offers it too, so that the pattern survives AssignTo.
    if (std::find(fBoxTargets.begin(), fBoxTargets.end(), target) == fBoxTargets.end())
      AddTargetItem(target);
  }
  SelectTarget(target);
  fTypeBox->setCurrentIndex(static_cast<int>(fPattern->GetPatternType()));
  fClassBox->setCurrentIndex(static_cast<int>(fPattern->PatternClass()));
  // Comes after target and class are set, as it may overrule the class: a content target switches
  // the box to exact whatever the pattern said.
  UpdatePatternClassState();
  fLoading = false;
}

// Keeps box and fBoxTargets in step by inserting at the position of "Other...". With five targets
// at 0 to 4, the new one goes to 5 and "Other..." moves to 6. The caller must have ruled out
// duplicates.
void TPatternGridPanel::AddTargetItem(const TShellColumnId& pTarget) {
  const int index = static_cast<int>(fBoxTargets.size());
  // Inserting can change the current index and raise a signal. The old flag is put back instead of
  // false because a caller may be in the middle of loading.
  const bool loading = fLoading;
  fLoading = true;
  // Before "Other...", which stays last.
  fTargetBox->insertItem(index, Q(PatternTargetColumnCaption(pTarget)));
  fBoxTargets.push_back(pTarget);
  fLoading = loading;
}

// Called when a target joins the shared list. A row without controls can ignore it, because it
// reads the whole list on creation; a row without custom targets keeps the selection it started
// with.
void TPatternGridPanel::AvailableTargetsChanged(const TShellColumnId& pAdded) {
  if (!fInitialized || !fAllowCustomTargets)
    return;
  if (std::find(fBoxTargets.begin(), fBoxTargets.end(), pAdded) != fBoxTargets.end())
    return;
  AddTargetItem(pAdded);
  fTargetBox->SetDropDownCount(fTargetBox->count());
}

// Yields an empty id when nothing is selected or the box stands on "Other...", whose index equals
// the size of fBoxTargets. Pattern treats that id as no target.
TShellColumnId TPatternGridPanel::SelectedTarget() const {
  if (!fInitialized)
    return fPattern ? fPattern->GetTarget() : fDefaultTarget;
  const int index = fTargetBox->currentIndex();
  if (index < 0 || index >= static_cast<int>(fBoxTargets.size()))
    return {};
  return fBoxTargets[static_cast<size_t>(index)];
}

TPatternClass TPatternGridPanel::SelectedClass() const {
  if (!fInitialized)
    return fPattern ? fPattern->PatternClass() : TPatternClass::pcWildcard;
  // No selection (-1) is read as the first entry.
  return static_cast<TPatternClass>(std::max(0, fClassBox->currentIndex()));
}

// A target this row does not offer clears the selection (-1) instead of leaving the previous one
// in place.
void TPatternGridPanel::SelectTarget(const TShellColumnId& pTarget) {
  auto found = std::find(fBoxTargets.begin(), fBoxTargets.end(), pTarget);
  fTargetBox->setCurrentIndex(
      found == fBoxTargets.end() ? -1 : static_cast<int>(found - fBoxTargets.begin()));
}

// Builds a new pattern from the controls, or clones the stored one while there are none. The
// result is null for an empty text, a missing target or type, a row without a pattern, or a text
// that the pattern's constructor rejects, so callers must test it.
std::shared_ptr<IPattern> TPatternGridPanel::Pattern() const {
  if (!fInitialized)
    // A copy: the caller may change it, the row's own stays as given.
    return fPattern ? fPattern->Clone() : nullptr;
  const std::string text = fPatternEdit->currentText().toStdString();
  const TShellColumnId target = SelectedTarget();
  if (text.empty() || !target.IsValid() || fTypeBox->currentIndex() < 0)
    return nullptr;
  const auto type = static_cast<TPatternType>(fTypeBox->currentIndex());
  std::shared_ptr<IPattern> pattern;
  try {
    switch (SelectedClass()) {
    case TPatternClass::pcWildcard:
      // With the file type as target, the text is the caption of a file group and not a mask, so a
      // different pattern class has to interpret it.
      if (IsTarget(target, TPatternTarget::ptaFileType))
        pattern = std::make_shared<TFileGroupPattern>(text, type);
      else
        pattern = std::make_shared<TWildcardPattern>(text, target, type);
      break;
    case TPatternClass::pcRegEx:
      pattern = std::make_shared<TRegExPattern>(text, target, type);
      break;
    case TPatternClass::pcExact:
      pattern = std::make_shared<TExactPattern>(text, target, type);
      break;
    }
  } catch (const EInvalidArgumentValue&) {
    return nullptr;
  }
  pattern->SetActive(fCheckBox->isChecked());
  return pattern;
}

// Null is ignored and the row keeps what it had. A row without controls just stores the copy,
// which Initialize loads later. No change is reported; a caller that wants one calls DoChange, as
// ShowPreview does.
void TPatternGridPanel::AssignPattern(const std::shared_ptr<IPattern>& pPattern) {
  if (!pPattern)
    return;
  // The row keeps a copy, so that the caller's list does not change with
  // the row before the user confirms.
  fPattern = pPattern->Clone();
  if (fInitialized)
    LoadPatternIntoControls();
}

bool TPatternGridPanel::EqualsPattern(const IPattern& pPattern) const {
  if (!fInitialized)
    return fPattern && pPattern.Equals(fPattern.get(), false);
  // With controls present, class, type, target and text are compared; whether the row is checked
  // plays no part.
  return SelectedClass() == pPattern.PatternClass() &&
         fTypeBox->currentIndex() == static_cast<int>(pPattern.GetPatternType()) &&
         SelectedTarget() == pPattern.GetTarget() &&
         SameText(fPatternEdit->currentText().toStdString(), pPattern.GetPattern());
}

// A row with neither controls nor a pattern counts as inactive.
bool TPatternGridPanel::Active() const {
  if (fInitialized)
    return fCheckBox->isChecked();
  return fPattern && fPattern->GetActive();
}

// With controls, a real change passes through the toggled signal and reaches OnChange. Before that
// the stored copy is changed silently and the check box picks it up on creation; without a pattern
// there is nothing to hold the value.
void TPatternGridPanel::SetActive(bool pValue) {
  if (fInitialized)
    fCheckBox->setChecked(pValue);
  else if (fPattern)
    fPattern->SetActive(pValue);
}

void TPatternGridPanel::SetSelected(bool pValue) {
  if (fSelected == pValue)
    return;
  fSelected = pValue;
  update();
}

void TPatternGridPanel::SetShowLines(bool pValue) {
  if (fShowLines == pValue)
    return;
  fShowLines = pValue;
  update();
}

void TPatternGridPanel::SetHighlightSelectedPatterns(bool pValue) {
  if (fHighlightSelectedPatterns == pValue)
    return;
  fHighlightSelectedPatterns = pValue;
  update();
}

// Only the vertical margins are set, since the horizontal positions come from the header's
// sections. The controls are placed within contentsRect, so they have to be laid out again.
void TPatternGridPanel::SetTopAndBottomMargin(int pMargin) {
  setContentsMargins(0, pMargin, 0, pMargin);
  ResizeSubControls();
}

// ValidatePattern sets the mark when the edit loses the focus and DoChange clears it on the next
// change. A row without controls reports false.
bool TPatternGridPanel::PatternInvalid() const {
  return fPatternEdit && fPatternEdit->IsInvalid();
}

bool TPatternGridPanel::FileGroupsOffered() const {
  return fPatternEdit && !fPatternEdit->SimpleStyle();
}

void TPatternGridPanel::FocusPatternEdit() {
  Initialize();
  if (fPatternEdit->isEnabled())
    fPatternEdit->setFocus(Qt::OtherFocusReason);
}

// Brings text, type, target and class back to their defaults without calling OnChange. The check
// box keeps its state.
void TPatternGridPanel::Reset() {
  Initialize();
  fLoading = true;
  fPatternEdit->setEditText({});
  fTypeBox->setCurrentIndex(static_cast<int>(fDefaultType));
  SelectTarget(fDefaultTarget);
  fClassBox->setCurrentIndex(0);
  // While fLoading is set the target's signal does not update the class state, so a box locked by
  // a content or file group target has to be released here.
  fClassBox->setEnabled(true);
  fGroupChosen = false;
  fLoading = false;
}

// Places control i in header section i. Must be called again when the header, the row's size or
// its margins change; before Initialize it does nothing.
void TPatternGridPanel::ResizeSubControls() {
  if (!fInitialized)
    return;
  QWidget* controls[] = {fCheckBox, fTypeBox, fPatternEdit, fTargetBox, fClassBox};
  const QRect area = contentsRect();
  const int margin = ScaleToControlDpi(this, cBoxMarginH);
  // The type box sets the height for all boxes, limited by the row. If the area is 34 high and the
  // hint 24, the boxes start 5 below its top.
  const int boxHeight = std::min(area.height(), fTypeBox->sizeHint().height());
  for (int i = 0; i < 5; ++i) {
    const int width = fHeader->isSectionHidden(i) ? 0 : fHeader->sectionSize(i);
    if (width < 1) {
      // Hiding also takes the control out of the tab order and out of LastFocusableControl.
      controls[i]->hide();
      continue;
    }
    const int left = fHeader->sectionPosition(i);
    if (i == 0) {
      // The check box stands centred in its column.
      const QSize box = fCheckBox->sizeHint();
      fCheckBox->setGeometry(left + (width - box.width()) / 2,
                             area.top() + (area.height() - box.height()) / 2, box.width(),
                             box.height());
    } else {
      // A section at 120 with a width of 100 and a margin of 5 gives a box at 125 that is 90 wide.
      // A width of 8 would give -2, so at least 1 is kept.
      controls[i]->setGeometry(left + margin, area.top() + (area.height() - boxHeight) / 2,
                               std::max(1, width - 2 * margin), boxHeight);
    }
    controls[i]->show();
  }
  ResizeExtraControls();
}

// The three width methods measure the widest text alone; the frame and button of the box are not
// included. They take the font from any control, so no row has to exist.
int TPatternGridPanel::GetComboActionTextWidth(const QWidget* pControl) {
  const QFontMetrics metrics(pControl->font());
  return std::max(metrics.horizontalAdvance(Q(PatternTypeToString(TPatternType::ptyInclude))),
                  metrics.horizontalAdvance(Q(PatternTypeToString(TPatternType::ptyExclude))));
}

int TPatternGridPanel::GetComboTypeTextWidth(const QWidget* pControl) {
  const QFontMetrics metrics(pControl->font());
  int width = 0;
  for (TPatternClass cls :
       {TPatternClass::pcWildcard, TPatternClass::pcRegEx, TPatternClass::pcExact})
    width = std::max(width, metrics.horizontalAdvance(Q(PatternClassToString(cls))));
  return width;
}

// An empty list gives 0.
int TPatternGridPanel::GetComboPatternTargetTextWidth(const QWidget* pControl,
                                                      const std::vector<TShellColumnId>& pTargets) {
  const QFontMetrics metrics(pControl->font());
  int width = 0;
  for (const TShellColumnId& column : pTargets)
    width = std::max(width, metrics.horizontalAdvance(Q(PatternTargetColumnCaption(column))));
  return width;
}

// Reacts to each text change outside loading: it may switch to a regular expression, otherwise may
// guess a better target, then updates the balloon and reports. The regular expression test comes
// first because targets are guessed for wildcards only.
void TPatternGridPanel::PatternEditChange(const QString& pText) {
  if (fLoading)
    return;
  const std::string text = pText.toStdString();
  if (SelectedClass() != TPatternClass::pcRegEx && LooksLikeRegEx(text))
    fClassBox->setCurrentIndex(static_cast<int>(TPatternClass::pcRegEx));
  if (SelectedClass() == TPatternClass::pcWildcard) {
    // The guess is drawn from the shared list, which may hold targets this row does not offer, so
    // the row's own box is checked too.
    if (auto guess = GuessRowTarget(SelectedTarget(), text, fTargets->Items());
        guess && std::find(fBoxTargets.begin(), fBoxTargets.end(), *guess) != fBoxTargets.end()) {
      // Suppresses PatternTargetChange for this programmed switch. Its update of the class state
      // is done directly below, and the report follows at the end.
      fLoading = true;
      SelectTarget(*guess);
      fLoading = false;
      UpdatePatternClassState();
    }
  }
  fEscapeHintShown = SelectedClass() == TPatternClass::pcRegEx && HasUnescapedBackslash(text);
  if (fEscapeHintShown)
    ShowComboBoxBalloonHint(fPatternEdit, Translate(cEscapeHintTitle), Translate(cEscapeHintText),
                            180);
  else if (ComboBoxWithBalloonHint() == fPatternEdit)
    HideComboBoxBalloonHint(fPatternEdit);
  // Comes last, so that a handler reading the row finds the class and target already adjusted.
  DoChange();
}

void TPatternGridPanel::PatternTargetChange() {
  if (fLoading)
    return;
  // An index equal to the number of targets is the "Other..." entry. ChooseCustomTarget leaves the
  // box on a real target whether or not a column was picked, so the update and report below hold
  // in both cases.
  if (fAllowCustomTargets && fTargetBox->currentIndex() == static_cast<int>(fBoxTargets.size()))
    ChooseCustomTarget();
  UpdatePatternClassState();
  DoChange();
}

// Lets the user pick columns in a modal dialog, adds them to the shared list and to this box, and
// returns whether anything was picked. Confirming with no column selected counts as a cancel.
bool TPatternGridPanel::ChooseCustomTarget() {
  TVellShellColumnSelectionDialog dialog(this);
  dialog.Title = Translate("Select pattern target");
  dialog.Prompt = Translate("Select a custom pattern target to match against:");
  dialog.SetMultiSelect(false);
  for (const TShellColumnId& column :
       {TShellColumns::LastSavedBy(), TShellColumns::Image_Compression(),
        MetaDataColumn(TViewType::vt_VersionCount)})
    if (column.IsValid() && !SkipCustomTargetColumn(*fTargets, column))
      dialog.AddCustomColumn(column, TMetaDataColumnHelper::GetDescription(column));
  dialog.OnColumnsAdd = [this](QObject*, const TShellColumnId& pColumn, std::string&, bool& pHide) {
    // A column the dialog already meant to hide stays hidden; the rule can only hide more.
    pHide = pHide || SkipCustomTargetColumn(*fTargets, pColumn);
  };
  const bool chosen = dialog.Execute() && !dialog.SelectedColumns.empty();
  // The entries and the selection change below; PatternTargetChange is already running and reports
  // once this returns.
  fLoading = true;
  if (chosen) {
    for (const TShellColumnId& column : dialog.SelectedColumns) {
      fTargets->Add(column);
      // Offered here even when another row had it first.
      if (std::find(fBoxTargets.begin(), fBoxTargets.end(), column) == fBoxTargets.end())
        AddTargetItem(column);
    }
    // Several columns may come back; all are offered and the last one is selected.
    SelectTarget(dialog.SelectedColumns.back());
  } else {
    // After a cancel the box goes to the first target, not to the one selected before "Other...".
    fTargetBox->setCurrentIndex(0);
  }
  fLoading = false;
  return chosen;
}

// Ties the class to the target: content is matched as exact, a file group as wildcard, and the
// class box is locked for both. Other targets leave the choice free. Run it after any change of
// target, as it also picks the matching hint.
void TPatternGridPanel::UpdatePatternClassState() {
  const TShellColumnId target = SelectedTarget();
  const bool content = IsContentTarget(target);
  const bool group = IsTarget(target, TPatternTarget::ptaFileType);
  // Starts from the plain hint, which also removes an error message that ValidatePattern left in
  // the tool tip.
  fPatternEdit->lineEdit()->setPlaceholderText({});
  fPatternEdit->setToolTip(Tr(cPatternHint));
  if (content) {
    fClassBox->setCurrentIndex(static_cast<int>(TPatternClass::pcExact));
    fPatternEdit->setToolTip(Tr(cContentHint));
  } else if (group) {
    fClassBox->setCurrentIndex(static_cast<int>(TPatternClass::pcWildcard));
  } else if (fGroupChosen &&
             (IsTarget(target, TPatternTarget::ptaObjectName) ||
              IsTarget(target, TPatternTarget::ptaFileName)) &&
             SelectedClass() == TPatternClass::pcWildcard && !fClassBox->isEnabled()) {
    // The row was on a file group a moment ago: its text becomes the
    // group's masks.
    if (std::shared_ptr<IFileTypeGroups> groups = FileGroups())
      if (std::shared_ptr<IFileTypeGroup> found =
              groups->GetGroupByCaption(fPatternEdit->currentText().toStdString())) {
        // Cleared before the text changes, because that change can come back into this method
        // through PatternEditChange and must not convert a second time.
        fGroupChosen = false;
        // Masks are joined by semicolons: *.jpg and *.png become "*.jpg;*.png".
        std::string masks;
        for (const std::string& mask : found->GetPatterns().Masks())
          masks += (masks.empty() ? "" : ";") + mask;
        // Deselecting the entry empties the edit, so the masks have to be set after it.
        fPatternEdit->setCurrentIndex(-1);
        fPatternEdit->setEditText(Q(masks));
      }
  }
  // Must stay last: the branch above reads the old locked state to tell that the row has just left
  // a file group.
  fClassBox->setEnabled(!content && !group);
}

// Fills the list with the current file groups and shows the drop-down button, while the typed text
// stays. The groups are read each time, so changed settings show up at the next activation.
void TPatternGridPanel::ActivateFileGroups() {
  Initialize();
  // Saved first, because clearing the list and the selection also changes the text of the edit.
  const QString text = fPatternEdit->currentText();
  const bool loading = fLoading;
  fLoading = true;
  fPatternEdit->clear();
  if (std::shared_ptr<IFileTypeGroups> groups = FileGroups())
    for (const std::shared_ptr<IFileTypeGroup>& group : groups->ToArray())
      fPatternEdit->addItem(Q(group->GetCaption()));
  fPatternEdit->setCurrentIndex(-1);
  fPatternEdit->setEditText(text);
  fPatternEdit->SetSimpleStyle(false);
  fLoading = loading;
}

// Marks the edit and puts the reason in its tool tip. It only ever sets the mark; clearing is left
// to DoChange. An empty text builds no pattern and so gets no mark.
void TPatternGridPanel::ValidatePattern() {
  std::shared_ptr<IPattern> pattern = Pattern();
  auto validate = std::dynamic_pointer_cast<IValidate>(pattern);
  if (validate && !validate->IsValid()) {
    fPatternEdit->SetIsInvalid(true);
    fPatternEdit->setToolTip(Q(validate->ErrorMessage()));
  }
}

// The common way to report a change of text, target or class. An invalid mark goes as soon as the
// user changes something, and the check is made again when the edit loses the focus.
void TPatternGridPanel::DoChange() {
  if (fLoading)
    return;
  if (fPatternEdit && fPatternEdit->IsInvalid())
    fPatternEdit->SetIsInvalid(false);
  if (OnChange)
    OnChange(this);
}

void TPatternGridPanel::ShowPreview() {
  // The default answer is No, so the slow search starts only on an explicit Yes.
  if (IsContentTarget(SelectedTarget()) &&
      TDialog::Show(
          Translate("Searching in file content is slow."),
          Translate("It is not recommended to use the preview function when matching against "
                    "file contents.\r\nDo you want to continue anyway?"),
          TVellDialogType::dtWarning, {TVellDialogButton::dbYes, TVellDialogButton::dbNo},
          TVellDialogResult::drNo) != TVellDialogResult::drYes)
    return;
  const bool hasText = fInitialized ? !fPatternEdit->currentText().isEmpty() : fPattern != nullptr;
  if (!hasText)
    return;
  TPatternPreviewForm form(nullptr);
  form.SetHelpContext(HelpContext);
  // The preview works on the same target list, not a copy, so a target added there is offered in
  // this grid as well.
  form.PatternManager()->SetAvailableTargets(fTargets);
  form.PatternManager()->ApplyOptimalWidth();
  form.AddPattern(Pattern());
  if (form.ShowModal() != mrOk)
    return;
  if (std::shared_ptr<IPattern> previewed = form.GetPattern()) {
    // AssignPattern loads the controls silently, so the change has to be reported separately.
    AssignPattern(previewed);
    DoChange();
  }
}

// Walks the controls in column order and keeps the last one that is visible and takes focus; null
// if there is none. eventFilter uses it to notice when Tab leaves the row.
QWidget* TPatternGridPanel::LastFocusableControl() const {
  QWidget* last = nullptr;
  for (QWidget* control : {static_cast<QWidget*>(fCheckBox), static_cast<QWidget*>(fTypeBox),
                           static_cast<QWidget*>(fPatternEdit), static_cast<QWidget*>(fTargetBox),
                           static_cast<QWidget*>(fClassBox)})
    if (control && control->focusPolicy() != Qt::NoFocus && !control->isHidden())
      last = control;
  return last;
}

// Watches the controls without consuming anything: the event goes on to the base class in each
// case. The filter is installed along with the controls, so fPatternEdit exists here.
bool TPatternGridPanel::eventFilter(QObject* pWatched, QEvent* pEvent) {
  switch (pEvent->type()) {
  case QEvent::FocusIn:
    // The combo box holds the focus on behalf of its line edit, so the line edit's own events are
    // left out.
    if (pWatched != fPatternEdit->lineEdit() && OnEnter)
      OnEnter(this);
    break;
  case QEvent::FocusOut: {
    const auto reason = static_cast<QFocusEvent*>(pEvent)->reason();
    // Opening a popup takes the focus for a moment but is not leaving the edit, so neither the
    // style nor the validity is touched then.
    if (pWatched == fPatternEdit && reason != Qt::PopupFocusReason) {
      if (fTargets->Contains(PatternTargetColumn(TPatternTarget::ptaFileType)))
        fPatternEdit->SetSimpleStyle(true);
      ValidatePattern();
    }
    // Shift+Tab has a reason of its own and does not match, so this reports forward movement past
    // the last control.
    if (reason == Qt::TabFocusReason && pWatched == LastFocusableControl() && OnTabOut)
      OnTabOut(this);
    break;
  }
  case QEvent::MouseButtonPress:
    // The first click into the text brings up the group list, provided the file type is among the
    // targets. Once the list is there, further clicks do not refill it.
    if (pWatched == fPatternEdit->lineEdit() && fPatternEdit->SimpleStyle() &&
        fTargets->Contains(PatternTargetColumn(TPatternTarget::ptaFileType)))
      ActivateFileGroups();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

void TPatternGridPanel::keyPressEvent(QKeyEvent* pEvent) {
  // Keys a control of the row left alone stop here: the grid's own keys
  // (add, remove, select all) are for the grid body, not for a box.
  const auto modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
  const int key = pEvent->key();
  if ((key == Qt::Key_A && modifiers == Qt::ControlModifier) ||
      ((key == Qt::Key_Plus || key == Qt::Key_Minus || key == Qt::Key_Delete) &&
       modifiers == Qt::NoModifier)) {
    pEvent->accept();
    return;
  }
  QWidget::keyPressEvent(pEvent);
}

void TPatternGridPanel::mousePressEvent(QMouseEvent* pEvent) {
  // The handler runs first; the base class then ignores the press, which lets it travel on to the
  // parent widget.
  if (OnMouseDown)
    OnMouseDown(this, pEvent);
  QWidget::mousePressEvent(pEvent);
}

void TPatternGridPanel::mouseDoubleClickEvent(QMouseEvent* pEvent) {
  QWidget::mouseDoubleClickEvent(pEvent);
  // A row without controls has no text to ask, so a stored pattern stands in for it.
  const bool hasText = fInitialized ? !fPatternEdit->currentText().isEmpty() : fPattern != nullptr;
  if (hasText && PatternPreviewEnabled())
    ShowPreview();
}

void TPatternGridPanel::paintEvent(QPaintEvent* pEvent) {
  if (!fInitialized) {
    // The controls are made once the row is first seen.
    if (!fInitializing) {
      // Several paints may come before the queued call runs; the flag keeps them from queuing it
      // again. The work is put off because widgets should not be created in the middle of
      // painting.
      fInitializing = true;
      ExecuteLater(this, [this] { Initialize(); });
    }
    return;
  }
  QWidget::paintEvent(pEvent);
  QPainter painter(this);
  const QRect area = contentsRect();
  if (fSelected && fHighlightSelectedPatterns) {
    QColor fill = palette().color(QPalette::Highlight);
    // An alpha of 60 out of 255 is about 24 percent, so the row's background still shows through.
    fill.setAlpha(60);
    painter.fillRect(area, fill);
    painter.setPen(palette().color(QPalette::Highlight));
    // A rectangle drawn with a one-pixel pen reaches one pixel past its width and height, so both
    // are reduced by 1 to keep the frame inside the area.
    painter.drawRect(area.adjusted(0, 0, -1, -1));
  }
  if (fShowLines) {
    // The line runs along the lowest pixel row of the whole widget, outside any margin set by
    // SetTopAndBottomMargin.
    painter.setPen(QPen(ToQColor(clActiveBorder), 1));
    painter.drawLine(0, height() - 1, width(), height() - 1);
  }
}

// --- TPatternGridPanelB --------------------------------------------------------

void TPatternGridPanelB::SetOnDeleteButtonClickB(
    std::function<void(TPatternGridPanelB*)> pHandler) {
  fOnDeleteButtonClick = std::move(pHandler);
}

void TPatternGridPanelB::SetOnAddButtonClickB(std::function<void(TPatternGridPanelB*)> pHandler) {
  fOnAddButtonClick = std::move(pHandler);
}

void TPatternGridPanelB::CreateExtraControls() {
  // The handler is passed as a pointer to the member and looked up at the click. It can therefore
  // be set or replaced after the buttons exist, and an empty one makes the click do nothing.
  auto make = [&](int pImage, const char* pHint, auto pHandler) {
    auto* button = new QToolButton(this);
    button->setIcon(detail::PatternCommandIcon(pImage));
    button->setAutoRaise(true);
    button->setToolTip(Tr(pHint));
    // A click then leaves the focus in the pattern edit and sets off no validation, and Tab skips
    // the button.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, [this, pHandler] {
      if (this->*pHandler)
        (this->*pHandler)(this);
    });
    return button;
  };
  fDeleteButtonB = make(detail::cImageBlock, TrNoop("Removes this pattern from the list."),
                        &TPatternGridPanelB::fOnDeleteButtonClick);
  fAddButtonB = make(detail::cImageAddBlue, TrNoop("Adds a new pattern to the list."),
                     &TPatternGridPanelB::fOnAddButtonClick);
}

// The delete and add buttons take two neighbouring header sections, starting at gcDelete.
// ResizeSubControls calls this at its end, so they follow the same layout passes as the boxes.
void TPatternGridPanelB::ResizeExtraControls() {
  const QRect area = contentsRect();
  const QSize size(ScaleToControlDpi(this, 25), ScaleToControlDpi(this, 22));
  int index = static_cast<int>(TGridColumn::gcDelete);
  for (QToolButton* button : {fDeleteButtonB, fAddButtonB}) {
    const int width = Header()->isSectionHidden(index) ? 0 : Header()->sectionSize(index);
    if (width < 1) {
      button->hide();
    } else {
      // Centres the button: a section at 500 that is 40 wide with a button of 25 gives an offset
      // of 7, so it starts at 507. In a narrower section the offset is held at 0.
      button->setGeometry(Header()->sectionPosition(index) +
                              std::max(0, (width - size.width()) / 2),
                          area.top() + std::max(0, (area.height() - size.height()) / 2),
                          size.width(), size.height());
      button->show();
    }
    // Must advance for a hidden button too, or the next one would be measured against the wrong
    // section.
    ++index;
  }
}

} // namespace norvane
