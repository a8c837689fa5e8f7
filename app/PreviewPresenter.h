// The preview pane at the right of the result list and its presenter: the
// current object of the presenter manager (the focused result) shown as its
// name and path, the start of a text file, or an image, shown again when its
// root reports a change of it. Larger previewers (documents, highlighted
// matches) plug in here later.
//
// The bytes are read and the image decoded on a worker of the global pool:
// a file on a slow disk or inside an NTFS image never stops the window. A
// newer object cancels the load of the older one, whose result is dropped.
//
// GUI thread only, unless a member says otherwise.
#pragma once

#include "concurrency/ThreadingWorkItems.h"
#include "presenters/PresenterManager.h"
#include "presenters/RootFollowingPresenter.h"

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace norvane {

/// What a preview load found: the text to show, an image, or a message
/// (the file cannot be read, has no preview, ...).
struct TPreviewContent {
  enum class TKind : uint8_t { pkMessage, pkText, pkImage };
  TKind Kind = TKind::pkMessage;
  QString Text;
  QImage Image;

  static TPreviewContent Message(QString pText) { return {TKind::pkMessage, std::move(pText), {}}; }
};

/// Reads the preview of one file: from pItem's own reader when it has one
/// (an entry of an NTFS image that is not mounted), else from pPath. An
/// image is decoded at most as large as pArea. pCancel stops a long read
/// (the result is then of no use). Blocking; any thread.
TPreviewContent LoadPreviewContent(const std::shared_ptr<IHierarchicalObject>& pItem,
                                   const std::string& pPath, QSize pArea,
                                   const ICancellationIndicator& pCancel);

/// The pane's control: a title line and the preview below it.
class TPreviewPane : public QFrame {
  Q_OBJECT

public:
  explicit TPreviewPane(QWidget* pParent = nullptr);

  /// Nothing selected: the pane's hint.
  void ShowNothing();
  /// The title of the file or folder of pPath (pName its name) and, for a
  /// folder, its path; a file shows that its preview is on its way.
  void ShowPath(const std::string& pName, const std::string& pPath, bool pFolder);
  /// The preview of the file ShowPath named.
  void ShowContent(const TPreviewContent& pContent);

  QString TitleText() const;
  /// The text shown (the file's start, or the message); empty for an image.
  QString PreviewText() const;
  bool ShowsImage() const;
  /// The image shown (null when none).
  QImage ShownImage() const;
  /// A file's preview is being read.
  bool IsLoading() const { return fLoading; }
  /// The room an image has.
  QSize PreviewArea() const;

  /// The most bytes of a text file shown.
  static constexpr int64_t cMaxTextBytes = 64 * 1024;
  /// The largest image file decoded.
  static constexpr int64_t cMaxImageBytes = 64 * 1024 * 1024;

private:
  void ShowMessage(const QString& pText);

  QLabel* fTitle = nullptr;
  QStackedWidget* fStack = nullptr;
  QLabel* fMessage = nullptr;
  QPlainTextEdit* fText = nullptr;
  QLabel* fImage = nullptr;
  QImage fShownImage;
  bool fLoading = false;
};

/// Shows the current object in the pane (a gone object as nothing). It
/// hears the current object's root about that object only: a change shows
/// it again after the merging delay, a removal clears the pane at once.
/// Register under PreviewPresenterID.
class TPreviewPresenter : public TVuveZadedOrovoraravPresenter<IHierarchicalObject> {
public:
  TPreviewPresenter(TPreviewPane& pPane,
                    std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager);
  ~TPreviewPresenter() override;

  void Update(const std::shared_ptr<IHierarchicalObject>& pObject,
              TUpdateLevel pUpdateLevel) override;
  /// The merged update of the root's notices: the current object again.
  void UpdateStatus(TUpdateLevel pUpdateLevel) override;
  /// Cancels a running load; the pane shows nothing.
  void Dispose() override;

private:
  void ShowCurrentObject();
  void ShowLoaded(uint64_t pLoad, const TPreviewContent& pContent);

  QPointer<TPreviewPane> fPane;
  /// Cancels the running load; reset by every new one.
  CancellationToken fLoadToken;
  /// The number of the newest load: an older one's result is dropped.
  uint64_t fLoad = 0;
};

} // namespace norvane
