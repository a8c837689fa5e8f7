#include "app/PreviewPresenter.h"

#include "ui/Style.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace norvane {

TPreviewPane::TPreviewPane(QWidget* pParent) : QFrame(pParent) {
  setObjectName("Preview");
  auto* layout = new QVBoxLayout(this);
  const int margin = ScaleToControlDpi(this, 6);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(this, 4));
  fTitle = new QLabel(this);
  fTitle->setObjectName("PreviewTitle");
  QFont bold = fTitle->font();
  bold.setBold(true);
  fTitle->setFont(bold);
  fTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fTitle->setWordWrap(true);
  layout->addWidget(fTitle);
  fStack = new QStackedWidget(this);
  fMessage = new QLabel(fStack);
  fMessage->setAlignment(Qt::AlignCenter);
  fMessage->setWordWrap(true);
  fMessage->setForegroundRole(QPalette::PlaceholderText);
  fText = new QPlainTextEdit(fStack);
  fText->setReadOnly(true);
  fText->setFrameShape(QFrame::NoFrame);
  fText->setLineWrapMode(QPlainTextEdit::NoWrap);
  fText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  fImage = new QLabel(fStack);
  fImage->setAlignment(Qt::AlignCenter);
  fStack->addWidget(fMessage);
  fStack->addWidget(fText);
  fStack->addWidget(fImage);
  layout->addWidget(fStack, 1);
  ShowNothing();
}

void TPreviewPane::ShowMessage(const QString& pText) {
  fMessage->setText(pText);
  fStack->setCurrentWidget(fMessage);
}

void TPreviewPane::ShowNothing() {
  fTitle->setText(tr("Preview"));
  ShowMessage(tr("Select a result to see its preview."));
}

void TPreviewPane::ShowPath(const std::string& pName, const std::string& pPath, bool pFolder) {
  const QString path = QString::fromStdString(pPath);
  fTitle->setText(QString::fromStdString(pName));
  fTitle->setToolTip(path);
  if (pFolder) {
    ShowMessage(tr("Folder\n%1").arg(path));
    return;
  }
  QImageReader reader(path);
  if (reader.canRead()) {
    const QSize area = fStack->size().isEmpty() ? QSize(256, 256) : fStack->size();
    QImage image = reader.read();
    if (!image.isNull()) {
      QPixmap pixmap = QPixmap::fromImage(image);
      if (pixmap.width() > area.width() || pixmap.height() > area.height())
        pixmap = pixmap.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      fImage->setPixmap(pixmap);
      fStack->setCurrentWidget(fImage);
      return;
    }
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowMessage(tr("The file cannot be read:\n%1").arg(file.errorString()));
    return;
  }
  const QByteArray start = file.read(cMaxTextBytes);
  // A NUL among the first bytes: no text to show.
  if (start.left(4096).contains('\0')) {
    ShowMessage(tr("No preview for this file type.\n%1 bytes").arg(QFileInfo(path).size()));
    return;
  }
  fText->setPlainText(QString::fromUtf8(start));
  fStack->setCurrentWidget(fText);
}

QString TPreviewPane::TitleText() const {
  return fTitle->text();
}

QString TPreviewPane::PreviewText() const {
  if (fStack->currentWidget() == fText)
    return fText->toPlainText();
  if (fStack->currentWidget() == fMessage)
    return fMessage->text();
  return {};
}

bool TPreviewPane::ShowsImage() const {
  return fStack->currentWidget() == fImage;
}

TPreviewPresenter::TPreviewPresenter(
    TPreviewPane& pPane, std::shared_ptr<IPresenterManager<IHierarchicalObject>> pPresenterManager)
    : TVuveZadedOrovoraravPresenter<IHierarchicalObject>(std::move(pPresenterManager),
                                                         PreviewPresenterID),
      fPane(&pPane) {
  // The root tells of all its items; the pane shows one.
  SetUpdateOnElements(TReactOnElementsConfiguration::CurrentElementOnly);
}

void TPreviewPresenter::Update(const std::shared_ptr<IHierarchicalObject>& pObject,
                               TUpdateLevel pUpdateLevel) {
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Update(pObject, pUpdateLevel);
  ShowCurrentObject();
}

void TPreviewPresenter::UpdateStatus(TUpdateLevel pUpdateLevel) {
  (void)pUpdateLevel;
  ShowCurrentObject();
}

void TPreviewPresenter::ShowCurrentObject() {
  if (!fPane)
    return;
  // The current object, not the one asked for: a gone object is none.
  const std::shared_ptr<IHierarchicalObject> object = GetCurrentObject();
  if (!object) {
    fPane->ShowNothing();
    return;
  }
  fPane->ShowPath(object->GetObjectName(), object->GetFullPath(), object->IsFolder());
}

void TPreviewPresenter::Dispose() {
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Dispose();
  if (fPane)
    fPane->ShowNothing();
}

} // namespace norvane
