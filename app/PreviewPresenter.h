// The preview pane at the right of the result list and its presenter: the
// current object of the presenter manager (the focused result) shown as its
// name and path, the start of a text file, or an image, shown again when its
// root reports a change of it. Larger previewers (documents, highlighted
// matches) plug in here later.
//
// GUI thread only.
#pragma once

#include "presenters/PresenterManager.h"
#include "presenters/RootFollowingPresenter.h"

#include <QFrame>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace norvane {

/// The pane's control: a title line and the preview below it.
class TPreviewPane : public QFrame {
  Q_OBJECT

public:
  explicit TPreviewPane(QWidget* pParent = nullptr);

  /// Nothing selected: the pane's hint.
  void ShowNothing();
  /// The file or folder of pPath (pName its name).
  void ShowPath(const std::string& pName, const std::string& pPath, bool pFolder);

  QString TitleText() const;
  /// The text shown (the file's start, or the message); empty for an image.
  QString PreviewText() const;
  bool ShowsImage() const;

  /// The most bytes of a text file shown.
  static constexpr int64_t cMaxTextBytes = 64 * 1024;

private:
  void ShowMessage(const QString& pText);

  QLabel* fTitle = nullptr;
  QStackedWidget* fStack = nullptr;
  QLabel* fMessage = nullptr;
  QPlainTextEdit* fText = nullptr;
  QLabel* fImage = nullptr;
};

/// Shows the current object in the pane (a gone object as nothing). It
/// hears the current object's root about that object only: a change shows
/// it again after the merging delay, a removal clears the pane at once.
/// Register under PreviewPresenterID.
class TPreviewPresenter : public TVuveZadedOrovoraravPresenter<IHierarchicalObject> {
public:
  TPreviewPresenter(TPreviewPane& pPane,
                    std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager);

  void Update(const std::shared_ptr<IHierarchicalObject>& pObject,
              TUpdateLevel pUpdateLevel) override;
  /// The merged update of the root's notices: the current object again.
  void UpdateStatus(TUpdateLevel pUpdateLevel) override;
  void Dispose() override;

private:
  void ShowCurrentObject();

  QPointer<TPreviewPane> fPane;
};

} // namespace norvane
