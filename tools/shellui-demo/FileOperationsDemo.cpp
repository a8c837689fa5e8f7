// The file-operations page of norvane-shellui-demo: a drop-files target with
// the list of what was dropped, and a copy run by the file-operation
// component with the program's progress dialog.
//
//   norvane-shellui-demo --fileops [--dark] [--drop] [--progress] [--conflict] [--delete]
//   [--errors]
//
// --drop drops two files and a remote entry onto the target (as a file
// manager would), --progress starts a copy of a generated tree whose steps
// are slowed down so that the dialog can be looked at; --conflict copies
// onto names that are taken (the conflict question), --delete starts a
// permanent delete (its confirmation), --errors a delete that fails (the
// list of failures).
#include "FileOperationsDemo.h"

#include "shellui/DropFiles.h"
#include "shellui/FileOperation.h"
#include "ui/ProgressDialog.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace norvane {

namespace {

/// The program's dialog, with each step held a moment (a demo only).
class TSlowProgress : public IVellProgressControl, public IVellProgressTexts {
public:
  // Every method dereferences the dialog without a check, so pDialog must not be null.
  explicit TSlowProgress(std::shared_ptr<TWinProgressDialog> pDialog)
      : fDialog(std::move(pDialog)) {}
  bool IsCancellationRequested() const override { return fDialog->IsCancellationRequested(); }
  void Cancel() override { fDialog->Cancel(); }
  int64_t GetMax() const override { return fDialog->GetMax(); }
  std::string GetCaption() const override { return fDialog->GetCaption(); }
  void SetMax(int64_t pValue) override { fDialog->SetMax(pValue); }
  void SetCaption(std::string_view pValue) override { fDialog->SetCaption(pValue); }
  // The dialog gets the new position first, then the calling thread sleeps 400 ms, so each value
  // stays visible: ten calls take at least four seconds.
  void SetPosition(int64_t pValue) override {
    fDialog->SetPosition(pValue);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  void SetMarquee(bool pValue) override { fDialog->SetMarquee(pValue); }
  bool GetMarquee() const override { return fDialog->GetMarquee(); }
  using IVellProgressControl::StepIt;
  // Overriding this overload would hide any other StepIt of the interface, hence the using
  // declaration. The call goes straight to the wrapped dialog and so passes by the delay in
  // SetPosition.
  void StepIt(int64_t pDelta) override { fDialog->StepIt(pDelta); }
  void Show() override { fDialog->Show(); }
  void Close() override { fDialog->Close(); }
  void SetLine(int pLine, std::string_view pText) override { fDialog->SetLine(pLine, pText); }
  void SetFooter(std::string_view pText) override { fDialog->SetFooter(pText); }

private:
  // Shared ownership keeps the dialog alive for as long as the operation holds this wrapper.
  std::shared_ptr<TWinProgressDialog> fDialog;
};

// Builds a fresh directory with six small files under Projects, two of them in Photos, and an
// empty Backup beside it. Returns its root, or an empty path when the directory cannot be made.
// The caller removes the tree.
std::filesystem::path MakeDemoTree() {
  // mkdtemp replaces the X characters in place, so this has to be a writable array, and the root
  // path may be taken from it only after the call.
  char pattern[] = "/tmp/norvane-demo-XXXXXX";
  if (!::mkdtemp(pattern))
    return {};
  const std::filesystem::path root = pattern;
  for (const char* name : {"Quarterly report.pdf", "Budget 2027.xlsx", "Minutes.txt",
                           "Photos/Harbour.jpg", "Photos/Lighthouse.jpg", "Notes.md"}) {
    const std::filesystem::path file = root / "Projects" / name;
    // An output stream does not create missing folders, so the parent comes first. For
    // "Photos/Harbour.jpg" this makes both Projects and Projects/Photos; a folder that already
    // exists is no error.
    std::filesystem::create_directories(file.parent_path());
    // Each file holds its own name as content, so Notes.md is 8 bytes long. The temporary stream
    // closes the file at the end of the statement.
    std::ofstream(file) << name;
  }
  std::filesystem::create_directories(root / "Backup");
  return root;
}

} // namespace

// Besides the values named in the header, pQuestion takes "errors", which starts a delete with
// failing items. It selects at most one scenario, while pDrop and pProgress are independent of it.
// The scenarios are only queued here and run once the event loop has started.
int demo::RunFileOperationsDemo(QApplication& pApplication, bool pDrop, bool pProgress,
                                const std::string& pQuestion) {
  (void)pApplication;
  const std::filesystem::path tree = MakeDemoTree();

  // Declared on the stack, the window outlives the event loop below and deletes its child widgets
  // when the function returns.
  QWidget window;
  window.setWindowTitle("File operations");
  auto* layout = new QVBoxLayout(&window);
  const int margin = ScaleToControlDpi(&window, 12);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(ScaleToControlDpi(&window, 8));

  auto* target = new QLabel("Drop files here to add them", &window);
  target->setAlignment(Qt::AlignCenter);
  target->setFrameShape(QFrame::StyledPanel);
  target->setMinimumHeight(ScaleToControlDpi(&window, 72));
  auto* list = new QListWidget(&window);
  auto* status = new QLabel(&window);
  auto* copy = new QPushButton("Copy the project folder to Backup", &window);
  auto* again = new QPushButton("Copy the files to Backup (names taken)", &window);
  auto* remove = new QPushButton("Delete Backup's files permanently", &window);
  layout->addWidget(target);
  layout->addWidget(list, 1);
  layout->addWidget(status);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy);
  buttons->addWidget(again);
  buttons->addWidget(remove);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  auto* drop = new TVellDropFiles(&window);
  drop->SetControl(target);
  // A demo has no remote files to fetch: the entry's address is its content.
  drop->SetVirtualFileWriter([](const std::string& pUri, const std::string& pPath, std::string&) {
    std::ofstream(pPath) << pUri;
    return 0u;
  });
  drop->OnDragEnter = [target](TVellDropFiles&, uint32_t, QPoint, TVellDropEffect&) {
    target->setText("Release to add the files");
  };
  drop->OnDragLeave = [target](TVellDropFiles&) { target->setText("Drop files here to add them"); };
  drop->OnDrop = [target, list, status](TVellDropFiles& pSender, uint32_t, QPoint,
                                        TVellDropEffect&) {
    // Qt sends no drag-leave after a drop, so the prompt has to be restored here as well as in
    // OnDragLeave.
    target->setText("Drop files here to add them");
    // The list shows the latest drop only.
    list->clear();
    for (const std::string& path : pSender.DroppedFiles())
      list->addItem(QString::fromStdString(path));
    status->setText(QString("%1 files dropped").arg(pSender.DroppedFiles().size()));
  };

  // The tree path is copied into the lambda, but the window is held by reference, so the lambda
  // must not run after this function has returned. The button and the --progress timer each get
  // their own copy of it.
  auto runCopy = [&window, tree, status] {
    auto operation = std::make_unique<TVellFileOperation>();
    operation->Operation = TVellOperationType::otCopy;
    // The iterator does not descend, so five sources are added: the four files directly in
    // Projects and the folder Photos as one entry.
    for (const auto& entry : std::filesystem::directory_iterator(tree / "Projects"))
      operation->SourceFiles().Add(entry.path().string());
    operation->Destination = (tree / "Backup").string();
    // With soRenameCollision set, this copy treats taken names differently from runAgain, which
    // leaves the option out so that the question appears.
    operation->Options = {TOperationOption::soAsync, TOperationOption::soRenameCollision};
    operation->Title = "Copying to Backup";
    operation->ProgressFactory = [&window] {
      return std::make_shared<TSlowProgress>(
          TWinProgressDialog::Create(&window, kProgressShowAtOnce | kDefaultProgressOptions, 0));
    };
    operation->OnFinished = [status](const TFileOperationResult& pResult) {
      status->setText(pResult.Succeeded() ? QString("%1 items copied").arg(pResult.Items.size())
                                          : QString::fromStdString(pResult.ErrorReport()));
    };
    operation->Execute(); // the component may go at once
  };
  QObject::connect(copy, &QPushButton::clicked, &window, runCopy);

  // The same files once more, onto the names the first copy took: the
  // component asks about each (or once for all).
  auto runAgain = [tree, status] {
    const std::filesystem::path backup = tree / "Backup";
    // Makes sure both names are taken even when no copy has run yet. A file that is already in
    // Backup is left as it is.
    for (const char* name : {"Minutes.txt", "Notes.md"})
      if (!std::filesystem::exists(backup / name))
        std::ofstream(backup / name) << "An older version of " << name;
    auto operation = std::make_unique<TVellFileOperation>();
    operation->Operation = TVellOperationType::otCopy;
    for (const char* name : {"Minutes.txt", "Notes.md"})
      operation->SourceFiles().Add((tree / "Projects" / name).string());
    operation->Destination = backup.string();
    operation->Options = {TOperationOption::soAsync, TOperationOption::soSilent};
    // The callback captures only the label, never the operation, whose unique_ptr is released as
    // soon as this lambda returns.
    operation->OnFinished = [status](const TFileOperationResult& pResult) {
      status->setText(pResult.Succeeded() ? QString("%1 items copied").arg(pResult.Items.size())
                                          : QString::fromStdString(pResult.ErrorReport()));
    };
    operation->Execute();
  };
  QObject::connect(again, &QPushButton::clicked, &window, runAgain);

  auto runDelete = [tree, status] {
    auto operation = std::make_unique<TVellFileOperation>();
    operation->Operation = TVellOperationType::otDelete;
    for (const auto& entry : std::filesystem::directory_iterator(tree / "Backup"))
      operation->SourceFiles().Add(entry.path().string());
    // With Backup still empty there would be nothing to ask about, so Minutes.txt from Projects is
    // used instead.
    if (operation->SourceFiles().Count() == 0)
      operation->SourceFiles().Add((tree / "Projects" / "Minutes.txt").string());
    operation->Options = {TOperationOption::soAsync, TOperationOption::soSilent};
    operation->OnFinished = [status](const TFileOperationResult& pResult) {
      // Aborted is tested first, so an aborted run shows this text whatever Succeeded reports.
      status->setText(pResult.Aborted       ? QString("Nothing deleted")
                      : pResult.Succeeded() ? QString("%1 items deleted").arg(pResult.Items.size())
                                            : QString::fromStdString(pResult.ErrorReport()));
    };
    operation->Execute();
  };
  QObject::connect(remove, &QPushButton::clicked, &window, runDelete);

  window.resize(ScaleToControlDpi(&window, 640), ScaleToControlDpi(&window, 400));
  window.show();
  if (pDrop)
    QTimer::singleShot(200, target, [target, tree] {
      auto* data = new QMimeData;
      // The text/uri-list format ends each entry with CR LF. The two local paths contain no
      // blanks, so they need no percent-encoding; the third entry is the remote one.
      const std::string uris = "file://" + (tree / "Projects" / "Minutes.txt").string() +
                               "\r\nfile://" + (tree / "Projects" / "Notes.md").string() +
                               "\r\nsftp://fileserver/shared/../../etc/passwd\r\n";
      data->setData("text/uri-list", QByteArray::fromStdString(uris));
      // The enter event precedes the drop, as in a real drag. sendEvent delivers each one before
      // it returns.
      QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &dropped);
      // Drag and drop events do not own their mime data, so it is deleted here, after both have
      // been handled.
      delete data;
    });
  if (pProgress)
    QTimer::singleShot(200, &window, runCopy);
  if (pQuestion == "conflict")
    QTimer::singleShot(200, &window, runAgain);
  if (pQuestion == "errors")
    QTimer::singleShot(200, &window, [tree] {
      // Two items that cannot be deleted: the list of failures at the end.
      auto operation = std::make_unique<TVellFileOperation>();
      operation->Operation = TVellOperationType::otDelete;
      // MakeDemoTree never creates this name, so the item is missing from the start. The second
      // one belongs to the kernel's proc file system, which does not allow it to be deleted.
      operation->SourceFiles().Add((tree / "Projects" / "Gone since.txt").string());
      operation->SourceFiles().Add("/proc/version");
      // soNoConfirmation is added here, unlike in runDelete, so that the run goes on to its
      // failures without asking first. No OnFinished is set, and the status label stays unchanged.
      operation->Options = {TOperationOption::soAsync, TOperationOption::soSilent,
                            TOperationOption::soNoConfirmation};
      operation->Execute();
    });
  if (pQuestion == "delete")
    QTimer::singleShot(200, &window, [tree, runDelete] {
      // Fills Backup with three files first; otherwise runDelete would fall back to the single
      // file from Projects.
      for (const char* name : {"Budget 2027.xlsx", "Minutes.txt", "Notes.md"})
        std::filesystem::copy_file(tree / "Projects" / name, tree / "Backup" / name);
      runDelete();
    });
  const int result = QApplication::exec();
  std::error_code ignored;
  // The error_code overload reports failure without throwing, so a leftover file does not change
  // the exit code.
  std::filesystem::remove_all(tree, ignored);
  return result;
}

} // namespace norvane
