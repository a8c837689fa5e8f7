// The shell breadcrumb bar: segment buttons, drop-downs listed on a worker,
// and the edit mode for typed paths.
#include "shellui/ShellBreadCrumbBar.h"

#include "concurrency/ThreadingWorkItems.h"
#include "foundation/PathRules.h"
#include "platform/ErrorCodes.h"
#include "shellui/detail/FolderListing.h"
#include "ui/Style.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace norvane {

namespace {

constexpr int cMaxDropDownRows = 18;

QString Q(const std::string& pText) {
  return QString::fromStdString(pText);
}
std::string S(const QString& pText) {
  return pText.toStdString();
}

bool IsUnder(const std::string& pPath, const std::string& pRoot) {
  return pPath == pRoot || pRoot == "/" || pPath.starts_with(pRoot + "/");
}

std::string Caption(const std::string& pPath) {
  if (pPath == "/")
    return "/";
  return std::filesystem::path(pPath).filename().string();
}

/// "scheme:" with at least two characters before the colon.
std::string SchemeOf(const std::string& pText) {
  const size_t colon = pText.find(':');
  if (colon == std::string::npos || colon < 2)
    return {};
  for (size_t i = 0; i < colon; ++i) {
    const char c = pText[i];
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return {};
  }
  std::string scheme = pText.substr(0, colon);
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

} // namespace

struct TVellShellBreadCrumbBar::TAlive {
  TVellShellBreadCrumbBar* Bar;
};

TVellShellBreadCrumbBar::TVellShellBreadCrumbBar(QWidget* pParent)
    : QWidget(pParent), fAlive(std::make_shared<TAlive>(TAlive{this})) {
  setObjectName(QStringLiteral("ShellBreadCrumbBar"));
  setAccessibleName(QStringLiteral("Shell Bread Crumb Bar"));
  setFocusPolicy(Qt::StrongFocus);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  fLayout = new QHBoxLayout(this);
  const int margin = ScaleToControlDpi(this, 1);
  fLayout->setContentsMargins(margin, margin, margin, margin);
  fLayout->setSpacing(0);
  fSegmentRow = new QWidget(this);
  auto* row = new QHBoxLayout(fSegmentRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  fLayout->addWidget(fSegmentRow);
  fLayout->addStretch(1);
  fEditor = new QLineEdit(this);
  fEditor->setObjectName(QStringLiteral("BreadCrumbEditor"));
  fEditor->setAccessibleName(QStringLiteral("Address"));
  fEditor->setFrame(false);
  fEditor->hide();
  fEditor->installEventFilter(this);
  fLayout->addWidget(fEditor, 1);
  fErrorLabel = new QLabel(this);
  fErrorLabel->setObjectName(QStringLiteral("BreadCrumbError"));
  fErrorLabel->setForegroundRole(QPalette::BrightText);
  fErrorLabel->hide();
  fLayout->addWidget(fErrorLabel);
  OpenUrl = [](const std::string& pUrl) { QDesktopServices::openUrl(QUrl(Q(pUrl))); };
  BuildSegments();
}

TVellShellBreadCrumbBar::~TVellShellBreadCrumbBar() {
  fAlive->Bar = nullptr;
}

void TVellShellBreadCrumbBar::SetRootedAtFileSystemFolder(const std::string& pPath) {
  fRoot = detail::NormalFolderPath(pPath);
  if (!IsUnder(fPath, fRoot))
    fPath = fRoot;
  BuildSegments();
}

bool TVellShellBreadCrumbBar::SetPath(const std::string& pPath) {
  if (pPath.empty() || pPath.front() != '/')
    return false;
  std::string path = detail::NormalFolderPath(pPath);
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    if (!std::filesystem::exists(path, error))
      return false;
    // A file shows its folder.
    path = detail::NormalFolderPath(std::filesystem::path(path).parent_path().string());
  }
  if (!IsUnder(path, fRoot))
    return false;
  if (path == fPath)
    return true;
  fPath = path;
  BuildSegments();
  if (OnPathChanged)
    OnPathChanged(fPath);
  return true;
}

std::vector<std::string> TVellShellBreadCrumbBar::SegmentPaths() const {
  std::vector<std::string> paths;
  for (const TSegment& segment : fSegments)
    paths.push_back(segment.Path);
  return paths;
}

QToolButton* TVellShellBreadCrumbBar::SegmentButton(int pIndex) const {
  return pIndex >= 0 && pIndex < static_cast<int>(fSegments.size()) ? fSegments[pIndex].Caption
                                                                    : nullptr;
}

QToolButton* TVellShellBreadCrumbBar::SegmentArrow(int pIndex) const {
  return pIndex >= 0 && pIndex < static_cast<int>(fSegments.size()) ? fSegments[pIndex].Arrow
                                                                    : nullptr;
}

void TVellShellBreadCrumbBar::BuildSegments() {
  for (TSegment& segment : fSegments) {
    // A segment's own click may be what rebuilds the bar.
    segment.Caption->hide();
    segment.Caption->deleteLater();
    segment.Arrow->hide();
    segment.Arrow->deleteLater();
  }
  fSegments.clear();
  std::vector<std::string> chain;
  for (std::string path = fPath;;
       path = detail::NormalFolderPath(std::filesystem::path(path).parent_path())) {
    chain.insert(chain.begin(), path);
    if (path == fRoot || path == "/")
      break;
  }
  auto* row = static_cast<QHBoxLayout*>(fSegmentRow->layout());
  QWidget* previous = nullptr;
  for (size_t i = 0; i < chain.size(); ++i) {
    TSegment segment;
    segment.Path = chain[i];
    const QString caption = Q(Caption(chain[i]));
    segment.Caption = new QToolButton(fSegmentRow);
    segment.Caption->setText(caption);
    segment.Caption->setAutoRaise(true);
    segment.Caption->setFocusPolicy(Qt::StrongFocus);
    segment.Caption->setAccessibleName(caption);
    segment.Caption->setToolTip(Q(chain[i]));
    segment.Caption->installEventFilter(this);
    segment.Arrow = new QToolButton(fSegmentRow);
    segment.Arrow->setArrowType(Qt::RightArrow);
    segment.Arrow->setAutoRaise(true);
    segment.Arrow->setFocusPolicy(Qt::StrongFocus);
    segment.Arrow->setAccessibleName(QStringLiteral("Folders in %1").arg(caption));
    const std::string path = chain[i];
    const int index = static_cast<int>(i);
    connect(segment.Caption, &QToolButton::clicked, this, [this, path] { SetPath(path); });
    connect(segment.Arrow, &QToolButton::clicked, this, [this, index] { ShowDropDown(index); });
    row->addWidget(segment.Caption);
    row->addWidget(segment.Arrow);
    segment.Caption->show();
    segment.Arrow->show();
    // Tab walks the segments in their order.
    if (previous)
      setTabOrder(previous, segment.Caption);
    setTabOrder(segment.Caption, segment.Arrow);
    previous = segment.Arrow;
    fSegments.push_back(segment);
  }
}

void TVellShellBreadCrumbBar::ShowDropDown(int pIndex) {
  if (pIndex < 0 || pIndex >= static_cast<int>(fSegments.size()))
    return;
  fListing = true;
  const std::string folder = fSegments[pIndex].Path;
  const bool showHidden = fShowHidden;
  auto entries = std::make_shared<std::vector<std::pair<std::string, bool>>>();
  auto failed = std::make_shared<bool>(false);
  std::weak_ptr<TAlive> alive = fAlive;
  TAsyncProcedure::CreateAndQueue(
      [=] { *entries = detail::ListFolder(folder, showHidden, false, {}, {}, *failed); }, nullptr,
      [=] {
        if (auto bar = alive.lock(); bar && bar->Bar)
          bar->Bar->DropDownArrived(pIndex, folder, *entries, *failed);
      });
}

void TVellShellBreadCrumbBar::DropDownArrived(
    int pIndex, const std::string& pFolder,
    const std::vector<std::pair<std::string, bool>>& pEntries, bool pFailed) {
  fListing = false;
  // The bar moved on meanwhile: that segment is gone.
  if (pIndex >= static_cast<int>(fSegments.size()) || fSegments[pIndex].Path != pFolder)
    return;
  if (!fDropDown) {
    fDropDown = new QMenu(this);
    fDropDown->setObjectName(QStringLiteral("BreadCrumbDropDown"));
    // A long folder list scrolls instead of spreading over columns.
    fDropDown->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
  }
  fDropDown->clear();
  const std::string prefix = pFolder == "/" ? std::string("/") : pFolder + "/";
  const std::string next =
      pIndex + 1 < static_cast<int>(fSegments.size()) ? fSegments[pIndex + 1].Path : std::string();
  if (pFailed) {
    QAction* none = fDropDown->addAction(QStringLiteral("The folder cannot be read."));
    none->setEnabled(false);
  }
  QAction* onPath = nullptr;
  for (const auto& [name, folder] : pEntries) {
    const std::string path = prefix + name;
    QAction* action = fDropDown->addAction(Q(name));
    action->setData(Q(path));
    if (path == next) {
      // The folder on the current path stands out.
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
      onPath = action;
    }
    connect(action, &QAction::triggered, this, [this, path] { SetPath(path); });
  }
  // At most cMaxDropDownRows rows show; the rest scroll.
  const QList<QAction*> actions = fDropDown->actions();
  fDropDown->setMaximumHeight(QWIDGETSIZE_MAX);
  if (actions.size() > cMaxDropDownRows) {
    // The first row's top is the menu's frame and margin, as at the bottom.
    const QRect first = fDropDown->actionGeometry(actions.front());
    fDropDown->setMaximumHeight(first.height() * cMaxDropDownRows + 2 * std::max(first.top(), 0));
  }
  QToolButton* arrow = fSegments[pIndex].Arrow;
  fDropDown->popup(arrow->mapToGlobal(QPoint(0, arrow->height())));
  // A long list opens scrolled to the folder on the current path.
  if (onPath)
    fDropDown->setActiveAction(onPath);
}

bool TVellShellBreadCrumbBar::Editing() const {
  return fEditor->isVisible();
}

void TVellShellBreadCrumbBar::BeginEdit() {
  fEditError.clear();
  fErrorLabel->hide();
  fSegmentRow->hide();
  fEditor->setText(Q(fPath));
  fEditor->show();
  fEditor->selectAll();
  fEditor->setFocus();
}

void TVellShellBreadCrumbBar::EndEdit(bool pApply) {
  if (!Editing())
    return;
  if (pApply && !ExecuteEditText(S(fEditor->text()))) {
    // The reason shows beside the text, which stays for mending.
    fErrorLabel->setText(Q(fEditError));
    fErrorLabel->show();
    return;
  }
  fErrorLabel->hide();
  fEditor->hide();
  fSegmentRow->show();
}

bool TVellShellBreadCrumbBar::ExecuteEditText(const std::string& pText) {
  fEditError.clear();
  std::string text = ExpandPathVariables(pText);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text == "~" || text.starts_with("~/")) {
    if (const char* home = std::getenv("HOME"))
      text = home + text.substr(1);
  }
  const std::string scheme = SchemeOf(text);
  if (scheme == "http" || scheme == "https") {
    if (OpenUrl)
      OpenUrl(text);
    return true;
  }
  if (scheme == "file") {
    // A file URL is a path here; it never goes to the desktop's opener.
    const QUrl url(Q(text));
    text = url.isLocalFile() ? S(url.toLocalFile()) : std::string();
  } else if (!scheme.empty()) {
    fEditError = "Only web addresses (http, https) can be opened from here: " + pText;
    return false;
  }
  std::error_code error;
  if (text.empty() || text.front() != '/' || !std::filesystem::exists(text, error)) {
    fEditError = GetSystemErrorMessage(ERROR_PATH_NOT_FOUND) + ": " + pText;
    return false;
  }
  if (!SetPath(text)) {
    fEditError = "The path lies outside " + fRoot + ": " + pText;
    return false;
  }
  return true;
}

void TVellShellBreadCrumbBar::mousePressEvent(QMouseEvent* pEvent) {
  // The empty part of the bar starts the edit mode.
  QWidget::mousePressEvent(pEvent);
  BeginEdit();
}

void TVellShellBreadCrumbBar::keyPressEvent(QKeyEvent* pEvent) {
  const bool edit = pEvent->key() == Qt::Key_F4 ||
                    (pEvent->key() == Qt::Key_L && pEvent->modifiers() == Qt::ControlModifier) ||
                    (pEvent->key() == Qt::Key_D && pEvent->modifiers() == Qt::AltModifier);
  if (edit) {
    BeginEdit();
    pEvent->accept();
    return;
  }
  QWidget::keyPressEvent(pEvent);
}

bool TVellShellBreadCrumbBar::eventFilter(QObject* pWatched, QEvent* pEvent) {
  if (pEvent->type() != QEvent::KeyPress)
    return QWidget::eventFilter(pWatched, pEvent);
  auto* key = static_cast<QKeyEvent*>(pEvent);
  if (pWatched == fEditor) {
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      EndEdit(true);
      return true;
    }
    if (key->key() == Qt::Key_Escape) {
      EndEdit(false);
      return true;
    }
    return false;
  }
  for (size_t i = 0; i < fSegments.size(); ++i) {
    if (pWatched != fSegments[i].Caption)
      continue;
    // Down drops the segment's folders down, as its arrow does.
    if (key->key() == Qt::Key_Down) {
      ShowDropDown(static_cast<int>(i));
      return true;
    }
    if (key->key() == Qt::Key_F4) {
      BeginEdit();
      return true;
    }
  }
  return QWidget::eventFilter(pWatched, pEvent);
}

} // namespace norvane
