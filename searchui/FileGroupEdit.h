#pragma once
// The file-group editor: the groups as a tree with a field to add and
// buttons to remove them, in-place renaming, and below the extensions of
// the selected group in a pattern list editor, each checked and brought to
// its normal form as it is added. It edits its own copy of the groups.
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace norvane {

class IFileTypeGroups;
class IFileTypeGroup;
class TVellPatternManager;

class TFileGroupsEditFrame : public QWidget {
  Q_OBJECT
public:
  explicit TFileGroupsEditFrame(QWidget* pParent);
  ~TFileGroupsEditFrame() override;

  /// Replaces the frame's groups by copies of pGroups.
  void Assign(const IFileTypeGroups& pGroups);
  /// The frame's own list.
  IFileTypeGroups& FileTypeGroups() { return *fGroups; }
  void AddGroup(const std::string& pCaption);
  void RemoveSelectedGroup();
  /// What in-place renaming does when the editor closes with pNewText.
  void RenameSelectedGroup(const std::string& pNewText);
  void SelectGroup(const std::string& pCaption);
  std::shared_ptr<IFileTypeGroup> SelectedGroup() const;

  QLineEdit* CaptionEdit() const { return fCaptionEdit; }
  QTreeWidget* Tree() const { return fTree; }
  TVellPatternManager* Extensions() const { return fExtensions; }

  std::function<void()> OnChange;
  /// Shows a message (information or error) to the user.
  std::function<void(const std::string& pMessage)> OnMessage;
  /// Asks whether an extension of another group goes into the selected one.
  std::function<bool(const std::string& pQuestion)> OnAskAssociation;

private:
  void Refresh(bool pRebuildTree);
  void LoadPatterns();
  void Message(const std::string& pText);

  std::unique_ptr<IFileTypeGroups> fGroups;
  QLineEdit* fCaptionEdit = nullptr;
  QPushButton* fAddButton = nullptr;
  QPushButton* fRemoveButton = nullptr;
  QTreeWidget* fTree = nullptr;
  TVellPatternManager* fExtensions = nullptr;
  bool fIsUpdating = false;
};

} // namespace norvane
