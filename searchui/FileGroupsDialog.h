#pragma once
// The "Edit File Groups" dialog: the file-group editor over a copy of the
// settings' file groups, taken afresh on every showing. "OK" stores the copy
// and tells the owner; "Cancel" (also after "Reset to default") leaves the
// stored groups as they were.
//
// GUI thread only.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QPushButton;

namespace norvane {

class IFileTypeGroups;
class TFileGroupsEditFrame;

class TFileGroupsOptionForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int cHelpContext = 40;

  /// pGroups: the settings' file groups, asked for at every showing and at
  /// "OK"; pDoUpdate runs after "OK" stored them.
  TFileGroupsOptionForm(QWidget* pOwner, std::function<std::shared_ptr<IFileTypeGroups>()> pGroups,
                        std::function<void()> pDoUpdate);
  ~TFileGroupsOptionForm() override;

  TFileGroupsEditFrame* Frame() const { return fFrame; }
  /// The group selected when the dialog shows (by caption; empty or
  /// unknown: the first).
  void SetSelectedGroupCaption(std::string pCaption) { fSelectedCaption = std::move(pCaption); }
  /// Shows the stored groups (done on every showing).
  void LoadGroups();
  /// "OK": the frame's groups replace the stored ones.
  void Apply();
  QPushButton* OkButton() const { return fOk; }
  QPushButton* CancelButton() const { return fCancel; }
  QPushButton* DefaultButton() const { return fDefaults; }
  /// What Help and F1 open; default: the program's help.
  std::function<void(int pHelpContext)> ShowHelp;

  void done(int pResult) override;

protected:
  void showEvent(QShowEvent* pEvent) override;

private:
  std::function<std::shared_ptr<IFileTypeGroups>()> fGroups;
  std::function<void()> fDoUpdate;
  TFileGroupsEditFrame* fFrame = nullptr;
  QPushButton* fOk = nullptr;
  QPushButton* fCancel = nullptr;
  QPushButton* fDefaults = nullptr;
  std::string fSelectedCaption;
};

} // namespace norvane
