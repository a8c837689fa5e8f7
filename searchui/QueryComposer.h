// The "Input help" pop-up: labelled fields (part of a name or a regular
// expression, extensions or a file group, a size class, a modification
// period, a content text) from which it writes query text in the program's
// query language into the search field. It never parses the field; it only
// builds text from its own fields and, when the user leaves it, offers to put
// that text into the field. GUI thread only.
#pragma once
#include "searchui/IntervalPicker.h"
#include "ui/Form.h"

#include <QPoint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace norvane {

class IFileTypeGroups;
class TSerializableStringIntDictionary;
class TVellBalloonHelpButton;
class TVellCustomStyleDropdown;
class TVellRadioButton;

/// The query composer. ModalResult after hiding: mrCancel when the user
/// cancelled (Cancel, Escape, or declined the question), else mrOk or mrNone.
class TVellQueryComposer : public TVellAutoHideForm {
  Q_OBJECT

public:
  /// The key of the remembered answer to the apply question.
  static constexpr std::string_view cApplyQuestionKey = "{66939345-9F11-4B4F-A54E-CA968DECC2DF}";
  /// The answers of the apply question.
  static constexpr int cAnswerYes = 100;
  static constexpr int cAnswerAlways = 101;
  static constexpr int cAnswerCancel = 102;

  explicit TVellQueryComposer(QWidget* pOwner = nullptr);
  ~TVellQueryComposer() override;

  /// Fired whenever the composer hides.
  std::function<void(TVellQueryComposer& pSender)> OnComposerHide;
  /// Asks whether to replace the field's text; returns one of the answers
  /// (or anything else for a dialog closed without one). Default: the task
  /// dialog.
  std::function<int()> OnAskApply;

  /// The search field written into (not owned).
  TVellCustomStyleDropdown* SyncEdit() const { return fSyncEdit; }
  void SetSyncEdit(TVellCustomStyleDropdown* pValue) { fSyncEdit = pValue; }
  /// The remembered answers (the settings' DoNotAskAgainList); null: none.
  void SetDoNotAskAgainList(std::shared_ptr<TSerializableStringIntDictionary> pValue) {
    fDoNotAskAgainList = std::move(pValue);
  }
  const std::string& OldText() const { return fOldText; }
  bool AutoUpdate() const { return fAutoUpdate; }
  void SetAutoUpdate(bool pValue) { fAutoUpdate = pValue; }
  bool ShowEmpty() const { return fShowEmpty; }
  void SetShowEmpty(bool pValue) { fShowEmpty = pValue; }

  /// Fills the file-group list with the groups' captions, keeping the text.
  void UpdateFileTypes(const std::shared_ptr<IFileTypeGroups>& pFileTypes);
  /// The field's text differs from the text when the composer was shown.
  bool ValueChanged() const;
  /// Non-empty text fields (name, regular expression, the chosen one of
  /// extension and group, content).
  int GetEnabledTextFieldCount() const;
  /// The query text of the fields; the period's dates are made for pNow.
  std::string BuildQueryText(TDateTime pNow) const;
  std::string BuildQueryText() const;
  /// Reset: every field empty, the first radio buttons checked.
  void ResetFields();
  /// Writes the value into a query so that it stays one term of the given
  /// keyword: quoted when a blank, comma, semicolon, bracket or operator
  /// character would split it or change its meaning; a value holding a
  /// double quote itself cannot be quoted and goes as it is.
  static std::string QuoteValue(std::string_view pValue);

  /// The size classes (display text, query value) and the periods.
  const std::vector<std::pair<std::string, std::string>>& FileSizePairs() const {
    return fFileSizePair;
  }
  const std::vector<std::pair<std::string, TIntervalDefinition>>& FileDatePairs() const {
    return fFileDatePair;
  }

  // The controls, read by the search box and by tests.
  QLineEdit* FileNameEdit() const { return fFileNameEdit; }
  QCheckBox* FileNameNotCB() const { return fFileNameNotCB; }
  TVellRadioButton* FileNameRadioBtn() const { return fFileNameRadioBtn; }
  QLineEdit* FileNameRegExEdit() const { return fFileNameRegExEdit; }
  QCheckBox* FileNameNotRegExCB() const { return fFileNameNotRegExCB; }
  TVellRadioButton* FileNameRegExRadioBtn() const { return fFileNameRegExRadioBtn; }
  QLineEdit* FileExtensionEdit() const { return fFileExtensionEdit; }
  TVellRadioButton* FileExtensionRadioBtn() const { return fFileExtensionRadioBtn; }
  QComboBox* FileGroupsBox() const { return fFileGroupsBox; }
  TVellRadioButton* FileGroupsRadioBtn() const { return fFileGroupsRadioBtn; }
  QCheckBox* FileSizeCheckBox() const { return fFileSizeCheckBox; }
  QComboBox* FileSizeCombobox() const { return fFileSizeCombobox; }
  QCheckBox* FileDateCheckBox() const { return fFileDateCheckBox; }
  QComboBox* FileDateCombobox() const { return fFileDateCombobox; }
  QLineEdit* FileContentEdit() const { return fFileContentEdit; }
  QPushButton* OkBtn() const { return fOkBtn; }
  QPushButton* CancelBtn() const { return fCancelBtn; }
  QPushButton* ResetBtn() const { return fResetBtn; }
  /// The help buttons beside the fields and the title, in the order of the
  /// form; at most one of their balloons is open.
  const std::vector<TVellBalloonHelpButton*>& HelpButtons() const { return fHelpButtonGroup; }
  /// Hides every help balloon (also when the form hides).
  void CloseHelpBalloons();
  /// The balloon texts in the current interface language.
  void SetHelpTexts();

protected:
  void showEvent(QShowEvent* pEvent) override;
  void hideEvent(QHideEvent* pEvent) override;
  void keyPressEvent(QKeyEvent* pEvent) override;
  /// A moved form closes the balloons.
  void moveEvent(QMoveEvent* pEvent) override;
  /// A change of the program's style colours the form anew.
  bool event(QEvent* pEvent) override;
  /// The title bar and the "File name" header: a left press closes the
  /// balloons and starts moving the form.
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void ControlChanged(QObject* pSender);
  void ApplyColours();
  int AskApply();
  std::string PeriodText(TIntervalDefinition pDefinition, TDateTime pNow) const;

  std::vector<std::pair<std::string, std::string>> fFileSizePair;
  std::vector<std::pair<std::string, TIntervalDefinition>> fFileDatePair;
  TVellCustomStyleDropdown* fSyncEdit = nullptr;
  std::shared_ptr<TSerializableStringIntDictionary> fDoNotAskAgainList;
  bool fSyncTextUpdating = false;
  std::string fOldText;
  mutable std::string fSyncText;
  bool fAutoUpdate = false;
  bool fShowEmpty = false;
  bool fHiding = false;

  QLineEdit* fFileNameEdit = nullptr;
  QCheckBox* fFileNameNotCB = nullptr;
  TVellRadioButton* fFileNameRadioBtn = nullptr;
  QLineEdit* fFileNameRegExEdit = nullptr;
  QCheckBox* fFileNameNotRegExCB = nullptr;
  TVellRadioButton* fFileNameRegExRadioBtn = nullptr;
  QLineEdit* fFileExtensionEdit = nullptr;
  TVellRadioButton* fFileExtensionRadioBtn = nullptr;
  QComboBox* fFileGroupsBox = nullptr;
  TVellRadioButton* fFileGroupsRadioBtn = nullptr;
  QCheckBox* fFileSizeCheckBox = nullptr;
  QComboBox* fFileSizeCombobox = nullptr;
  QCheckBox* fFileDateCheckBox = nullptr;
  QComboBox* fFileDateCombobox = nullptr;
  QLineEdit* fFileContentEdit = nullptr;
  QPushButton* fOkBtn = nullptr;
  QPushButton* fCancelBtn = nullptr;
  QPushButton* fResetBtn = nullptr;
  std::vector<TVellBalloonHelpButton*> fHelpButtonGroup; // Children of the form.
  std::vector<QObject*> fMoveGrips;                      // Children of the form.
  bool fDragging = false;
  QPoint fDragOffset;
};

} // namespace norvane
