#include "searchui/FileGroupEdit.h"

#include "foundation/StringUtils.h"
#include "searchui/PatternGridRules.h"
#include "searchui/PatternManager.h"
#include "settings/FileTypeGroups.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace norvane {
namespace {

QString Q(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

std::string Format(std::string_view pTemplate, std::initializer_list<std::string> pValues) {
  std::string out(pTemplate);
  for (const std::string& value : pValues) {
    const size_t at = out.find("%s");
    if (at == std::string::npos)
      break;
    out.replace(at, 2, value);
  }
  return out;
}

constexpr std::string_view cGroupExists = "A file group named \"%s\" already exists.";
constexpr std::string_view cAssociated =
    "The extension %s is already associated to another file group (\"%s\").\r\n\r\nDo you "
    "still want to add it to file group \"%s\"?";

} // namespace

TFileGroupsEditFrame::TFileGroupsEditFrame(QWidget* pParent)
    : QWidget(pParent), fGroups(std::make_unique<TFileTypeGroups>()) {
  auto* layout = new QVBoxLayout(this);
  auto* definitions = new QGroupBox("File group definitions", this);
  auto* top = new QHBoxLayout(definitions);
  auto* buttons = new QVBoxLayout;
  fCaptionEdit = new QLineEdit(definitions);
  fAddButton = new QPushButton("Add &Group", definitions);
  fAddButton->setToolTip(
      "Add a new file group to the list. The name can be specified in the input field.");
  fAddButton->setEnabled(false);
  fRemoveButton = new QPushButton("&Remove", definitions);
  fRemoveButton->setToolTip("Remove the selected file group from the list.");
  buttons->addWidget(fCaptionEdit);
  buttons->addWidget(fAddButton);
  buttons->addWidget(fRemoveButton);
  buttons->addStretch(1);
  fTree = new QTreeWidget(definitions);
  fTree->setHeaderHidden(true);
  fTree->setRootIsDecorated(false);
  fTree->setSortingEnabled(true);
  fTree->sortByColumn(0, Qt::AscendingOrder);
  top->addLayout(buttons);
  top->addWidget(fTree, 1);
  layout->addWidget(definitions, 1);
  auto* extensions = new QGroupBox("Associated file extensions", this);
  auto* bottom = new QVBoxLayout(extensions);
  fExtensions = new TVellPatternManager(extensions);
  fExtensions->SetSorted(true);
  fExtensions->ShowCheckBoxes = false;
  fExtensions->AddButton()->setToolTip("Adds a new pattern to the selected file group.");
  bottom->addWidget(fExtensions);
  layout->addWidget(extensions, 1);

  connect(fCaptionEdit, &QLineEdit::textChanged, this, [this](const QString& pText) {
    if (pText.contains(';')) {
      const int caret = fCaptionEdit->cursorPosition();
      const int removed = static_cast<int>(pText.left(caret).count(';'));
      fCaptionEdit->setText(QString(pText).remove(';'));
      fCaptionEdit->setCursorPosition(caret - removed);
      QToolTip::showText(fCaptionEdit->mapToGlobal(QPoint(0, fCaptionEdit->height())),
                         "A file group definition may not contain a semicolon.", fCaptionEdit, {},
                         2000);
    }
    fAddButton->setEnabled(!fCaptionEdit->text().isEmpty());
  });
  connect(fAddButton, &QPushButton::clicked, this,
          [this] { AddGroup(fCaptionEdit->text().toStdString()); });
  connect(fRemoveButton, &QPushButton::clicked, this, [this] { RemoveSelectedGroup(); });
  connect(fTree, &QTreeWidget::currentItemChanged, this, [this] {
    if (!fIsUpdating)
      LoadPatterns();
  });
  fExtensions->OnBeforeInsertNewPattern = [this](std::string& pInsert, bool& pReject) {
    const TExtensionResult checked = NormaliseExtension(pInsert);
    pReject = checked.Check != TExtensionCheck::ecAccepted;
    if (checked.Check == TExtensionCheck::ecInvalidCharacters)
      Message(std::string(cInvalidExtensionMessage));
    if (pReject)
      return;
    pInsert = checked.Normalised;
    if (fIsUpdating)
      return;
    const std::shared_ptr<IFileTypeGroup> selected = SelectedGroup();
    for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray()) {
      if (group == selected || !group->GetPatterns().ContainsMask(pInsert))
        continue;
      const std::string question =
          Format(cAssociated,
                 {pInsert, group->GetCaption(), selected ? selected->GetCaption() : std::string()});
      pReject = OnAskAssociation ? !OnAskAssociation(question)
                                 : QMessageBox::question(this, "Extension already associated.",
                                                         Q(question)) != QMessageBox::Yes;
      break;
    }
  };
  fExtensions->OnChange = [this] {
    if (fIsUpdating)
      return;
    if (std::shared_ptr<IFileTypeGroup> group = SelectedGroup()) {
      TPatterns& patterns = group->GetPatterns();
      patterns.Clear();
      for (const std::string& mask : fExtensions->GetStrings(false, true))
        patterns.Add(mask);
      if (OnChange)
        OnChange();
    }
  };
}

TFileGroupsEditFrame::~TFileGroupsEditFrame() = default;

void TFileGroupsEditFrame::Message(const std::string& pText) {
  if (OnMessage)
    OnMessage(pText);
  else
    QMessageBox::information(this, QString(), Q(pText).replace('\r', '\n'));
}

void TFileGroupsEditFrame::Assign(const IFileTypeGroups& pGroups) {
  fGroups->Clear();
  for (const std::shared_ptr<IFileTypeGroup>& group : pGroups.ToArray()) {
    auto copy = std::make_shared<TFileTypeGroup>(group->GetCaption(), "", group->GetDescription(),
                                                 group->GetExtensionForIcon());
    copy->GetPatterns() = group->GetPatterns();
    fGroups->Add(copy);
  }
  Refresh(true);
}

std::shared_ptr<IFileTypeGroup> TFileGroupsEditFrame::SelectedGroup() const {
  QTreeWidgetItem* item = fTree->currentItem();
  if (!item)
    return nullptr;
  const std::string caption = item->text(0).toStdString();
  for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray())
    if (group->GetCaption() == caption)
      return group;
  return nullptr;
}

void TFileGroupsEditFrame::Refresh(bool pRebuildTree) {
  fIsUpdating = true;
  if (pRebuildTree) {
    fTree->clear();
    // The catch-all group is not edited here; it stays in the list.
    for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray())
      if (!group->ContainsAllFilesMask())
        new QTreeWidgetItem(fTree, QStringList{Q(group->GetCaption())});
    if (fTree->topLevelItemCount() > 0)
      fTree->setCurrentItem(fTree->topLevelItem(0));
  }
  fIsUpdating = false;
  LoadPatterns();
}

void TFileGroupsEditFrame::LoadPatterns() {
  fIsUpdating = true;
  fExtensions->Clear();
  if (std::shared_ptr<IFileTypeGroup> group = SelectedGroup())
    fExtensions->AddStrings(group->GetPatterns().Masks(), true);
  fIsUpdating = false;
}

void TFileGroupsEditFrame::SelectGroup(const std::string& pCaption) {
  const QList<QTreeWidgetItem*> found = fTree->findItems(Q(pCaption), Qt::MatchExactly);
  if (!found.isEmpty())
    fTree->setCurrentItem(found.front());
}

void TFileGroupsEditFrame::AddGroup(const std::string& pCaption) {
  if (pCaption.empty())
    return;
  for (const std::shared_ptr<IFileTypeGroup>& group : fGroups->ToArray())
    if (SameText(group->GetCaption(), pCaption)) {
      Message(Format(cGroupExists, {pCaption}));
      return;
    }
  fGroups->Add(std::make_shared<TFileTypeGroup>(pCaption, "", pCaption, ""));
  if (OnChange)
    OnChange();
  auto* item = new QTreeWidgetItem(fTree, QStringList{Q(pCaption)});
  fCaptionEdit->clear();
  fTree->setCurrentItem(item);
}

void TFileGroupsEditFrame::RemoveSelectedGroup() {
  std::shared_ptr<IFileTypeGroup> group = SelectedGroup();
  if (!group)
    return;
  fGroups->Remove(group);
  if (OnChange)
    OnChange();
  delete fTree->currentItem();
  if (fTree->topLevelItemCount() == 0)
    fExtensions->Clear();
  fTree->setFocus();
}

void TFileGroupsEditFrame::RenameSelectedGroup(const std::string& pNewText) {
  std::shared_ptr<IFileTypeGroup> group = SelectedGroup();
  if (!group)
    return;
  // The renamed group counts too: an unchanged name is refused as well.
  for (const std::shared_ptr<IFileTypeGroup>& other : fGroups->ToArray())
    if (SameText(other->GetCaption(), pNewText)) {
      Message(Format(cGroupExists, {pNewText}));
      return;
    }
  group->SetCaption(pNewText);
  fTree->currentItem()->setText(0, Q(pNewText));
  if (OnChange)
    OnChange();
}

} // namespace norvane
