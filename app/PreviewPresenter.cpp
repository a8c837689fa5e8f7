#include "app/PreviewPresenter.h"

#include "concurrency/Dispatcher.h"
#include "foundation/PathRules.h"
#include "platform/Exceptions.h"
#include "platform/PositionalFile.h"
#include "ui/Style.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace norvane {

namespace {

QString Tr(const char* pText) {
  return QCoreApplication::translate("TPreviewPane", pText);
}

TPreviewContent CannotRead(const QString& pReason) {
  return TPreviewContent::Message(Tr("The file cannot be read:\n%1").arg(pReason));
}

/// Reads [pOffset, pOffset + pSize) into pBytes in steps, so that a
/// cancellation stops a long read soon. False with pReason on a read error.
bool ReadRange(const IPositionalReader& pReader, int64_t pOffset, int64_t pSize, QByteArray& pBytes,
               const ICancellationIndicator& pCancel, QString& pReason) {
  constexpr int64_t cStep = 1024 * 1024;
  pBytes.resize(static_cast<qsizetype>(pSize));
  int64_t done = 0;
  while (done < pSize) {
    if (pCancel.IsCancellationRequested())
      return false;
    TLastError error;
    const int64_t read = pReader.ReadAt(pOffset + done, pBytes.data() + done,
                                        static_cast<size_t>(std::min(cStep, pSize - done)), error);
    if (read < 0) {
      pReason = QString::fromStdString(error.Message());
      return false;
    }
    if (read == 0)
      break; // the file became shorter meanwhile
    done += read;
  }
  pBytes.resize(static_cast<qsizetype>(done));
  return true;
}

/// The image format of the bytes (by their content, else by the name's
/// extension); empty when they are no image Qt reads.
QByteArray ImageFormatOf(QByteArray& pStart, const std::string& pPath) {
  QBuffer buffer(&pStart);
  buffer.open(QIODevice::ReadOnly);
  QByteArray format = QImageReader::imageFormat(&buffer);
  if (!format.isEmpty())
    return format;
  const QByteArray suffix = QFileInfo(QString::fromStdString(pPath)).suffix().toLower().toLatin1();
  if (!suffix.isEmpty() && QImageReader::supportedImageFormats().contains(suffix))
    return suffix;
  return {};
}

} // namespace

TPreviewContent LoadPreviewContent(const std::shared_ptr<IHierarchicalObject>& pItem,
                                   const std::string& pPath, QSize pArea,
                                   const ICancellationIndicator& pCancel) {
  try {
    // An entry that no file system serves brings a reader of its own.
    std::unique_ptr<IPositionalReader> reader;
    if (pItem)
      reader = OpenItemContent(*pItem);
    if (!reader) {
      if (pPath.starts_with(cVDiskPrefix))
        return TPreviewContent::Message(
            Tr("This file cannot be previewed from an image that is not mounted."));
      TLastError error;
      reader = TPositionalFile::Open(pPath, true, error);
      if (!reader)
        return CannotRead(QString::fromStdString(error.Message()));
    }
    int64_t size = 0;
    TLastError error;
    if (!reader->GetSize(size, error))
      return CannotRead(QString::fromStdString(error.Message()));
    QByteArray start;
    QString reason;
    if (!ReadRange(*reader, 0, std::min(size, TPreviewPane::cMaxTextBytes), start, pCancel, reason))
      return CannotRead(reason);
    if (const QByteArray format = ImageFormatOf(start, pPath); !format.isEmpty()) {
      if (size > TPreviewPane::cMaxImageBytes)
        return TPreviewContent::Message(
            Tr("The image is too large for a preview.\n%1 bytes").arg(size));
      QByteArray bytes = start;
      if (size > start.size()) {
        QByteArray rest;
        if (!ReadRange(*reader, start.size(), size - start.size(), rest, pCancel, reason))
          return CannotRead(reason);
        bytes += rest;
      }
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader imageReader(&buffer, format);
      imageReader.setAutoTransform(true);
      // Decoded no larger than the pane shows it.
      if (const QSize full = imageReader.size();
          full.isValid() && (full.width() > pArea.width() || full.height() > pArea.height()))
        imageReader.setScaledSize(full.scaled(pArea, Qt::KeepAspectRatio));
      QImage image = imageReader.read();
      if (!image.isNull()) {
        if (image.width() > pArea.width() || image.height() > pArea.height())
          image = image.scaled(pArea, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return {TPreviewContent::TKind::pkImage, {}, std::move(image)};
      }
      // Not what its start promised: shown as any other file.
    }
    // A NUL among the first bytes: no text to show.
    if (start.left(4096).contains('\0'))
      return TPreviewContent::Message(Tr("No preview for this file type.\n%1 bytes").arg(size));
    return {TPreviewContent::TKind::pkText, QString::fromUtf8(start), {}};
  } catch (const std::exception& e) {
    // EOSError of an image's reader, or no memory for a large image.
    return CannotRead(QString::fromUtf8(e.what()));
  }
}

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
  fShownImage = QImage();
  fImage->clear();
  fMessage->setText(pText);
  fStack->setCurrentWidget(fMessage);
}

void TPreviewPane::ShowNothing() {
  fLoading = false;
  fTitle->setText(tr("Preview"));
  fTitle->setToolTip({});
  ShowMessage(tr("Select a result to see its preview."));
}

void TPreviewPane::ShowPath(const std::string& pName, const std::string& pPath, bool pFolder) {
  const QString path = QString::fromStdString(pPath);
  fTitle->setText(QString::fromStdString(pName));
  fTitle->setToolTip(path);
  if (pFolder) {
    fLoading = false;
    ShowMessage(tr("Folder\n%1").arg(path));
    return;
  }
  fLoading = true;
  ShowMessage(tr("Loading the preview..."));
}

void TPreviewPane::ShowContent(const TPreviewContent& pContent) {
  fLoading = false;
  switch (pContent.Kind) {
  case TPreviewContent::TKind::pkText:
    fText->setPlainText(pContent.Text);
    fStack->setCurrentWidget(fText);
    return;
  case TPreviewContent::TKind::pkImage:
    fShownImage = pContent.Image;
    fImage->setPixmap(QPixmap::fromImage(pContent.Image));
    fStack->setCurrentWidget(fImage);
    return;
  case TPreviewContent::TKind::pkMessage:
    ShowMessage(pContent.Text);
    return;
  }
}

QSize TPreviewPane::PreviewArea() const {
  return fStack->size().isEmpty() ? QSize(256, 256) : fStack->size();
}

QImage TPreviewPane::ShownImage() const {
  return ShowsImage() ? fShownImage : QImage();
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

TPreviewPresenter::~TPreviewPresenter() {
  fLoadToken.Cancel();
}

void TPreviewPresenter::Update(const std::shared_ptr<IHierarchicalObject>& pObject,
                               TUpdateLevel pUpdateLevel) {
  // A change of the settings keeps what is shown.
  if (pUpdateLevel == TUpdateLevel::ualConfigChanged)
    return;
  const std::shared_ptr<IHierarchicalObject> before = GetCurrentObject();
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Update(pObject, pUpdateLevel);
  // The object shown already is not read again (its root's changes are).
  if (GetCurrentObject() != before || !before)
    ShowCurrentObject();
}

void TPreviewPresenter::UpdateStatus(TUpdateLevel pUpdateLevel) {
  (void)pUpdateLevel;
  ShowCurrentObject();
}

void TPreviewPresenter::ShowCurrentObject() {
  // Whatever is still being read is of no use now.
  fLoadToken.Reset();
  const uint64_t load = ++fLoad;
  if (!fPane)
    return;
  // The current object, not the one asked for: a gone object is none.
  std::shared_ptr<IHierarchicalObject> object = GetCurrentObject();
  if (!object) {
    fPane->ShowNothing();
    return;
  }
  std::string path = object->GetFullPath();
  const bool folder = object->IsFolder();
  fPane->ShowPath(object->GetObjectName(), path, folder);
  if (folder)
    return;
  const std::shared_ptr<ICancellationToken> token = fLoadToken.Get();
  const QSize area = fPane->PreviewArea();
  std::weak_ptr<TInterfacedObject> weak = weak_from_this();
  TAsyncProcedure::CreateAndQueue(
      [object = std::move(object), path = std::move(path), area, token, weak, load]() mutable {
        TPreviewContent content = LoadPreviewContent(object, path, area, *token);
        object.reset();
        if (token->IsCancellationRequested())
          return;
        TDispatcher::Queue([weak, load, content = std::move(content)] {
          // Without a GUI thread any more (the program ends) nothing is shown.
          if (!TDispatcher::IsMainThread())
            return;
          std::shared_ptr<TInterfacedObject> self = weak.lock();
          auto* presenter = dynamic_cast<TPreviewPresenter*>(self.get());
          if (presenter && !presenter->IsCancellationRequested())
            presenter->ShowLoaded(load, content);
        });
      },
      token);
}

void TPreviewPresenter::ShowLoaded(uint64_t pLoad, const TPreviewContent& pContent) {
  if (pLoad == fLoad && fPane && GetCurrentObject())
    fPane->ShowContent(pContent);
}

void TPreviewPresenter::Dispose() {
  fLoadToken.Reset();
  ++fLoad;
  TVuveZadedOrovoraravPresenter<IHierarchicalObject>::Dispose();
  if (fPane)
    fPane->ShowNothing();
}

} // namespace norvane
