// TMoveToDialog, the file-operation dialog: what happens to the checked (or
// selected) results: moved, copied, deleted, archived in a ZIP file or
// passed to a program, with the options of the frame (fileops/
// MoveOptionsFrame.h), a summary of the items, the checks of "Execute", and
// ShowFileOperationDialog, which shows it and starts the run
// (TFileOperation::Execute).
//
// Passwords never rest with the record: a URL destination's credentials go
// to the credential store (settings/CredentialStore.h) and the record keeps
// the URL without them; the run gets them back from the store.
//
// Without a user interface nothing is shown and no move, delete or program
// run starts unless the start switch CONFIRM_DESTRUCTIVE asks for it
// (foundation/DestructiveConfirmation.h); copy and ZIP run as stored.
//
// GUI thread only.
#pragma once

#include "fileops/FileOperations.h"
#include "foundation/ItemModelTypes.h"
#include "model/metadata/SizeFormats.h"

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;

namespace norvane {

class TMoveOptionsFrame;

class TMoveToDialog : public QDialog {
  Q_OBJECT

public:
  /// The modal result of "Save && Close".
  static constexpr int cSaveAndCloseResult = 3;
  static constexpr int cHelpContext = 575;

  explicit TMoveToDialog(THierarchicalObjects pObjects, QWidget* pParent = nullptr);
  ~TMoveToDialog() override;

  /// What ShowFileOperationDialog reports besides the modal result.
  struct TShowResult {
    int ModalResult = 0;
    /// The started run (null when nothing runs).
    std::shared_ptr<TFileOperationRun> Run;
  };
  /// Shows the dialog for pObjects with pOptions, copies the choice back
  /// into pOptions (unless cancelled; the destination then without
  /// credentials) and, after "Execute", starts the run; the run's end goes
  /// to pFinished (on a worker thread) after the dialog's own notice.
  /// pShowModal replaces the modal loop (tests); default: exec().
  static TShowResult ShowFileOperationDialog(QWidget* pParent, THierarchicalObjects pObjects,
                                             TFileOperationOptions& pOptions, TMarkState pMarkState,
                                             TOnOperationFinishedEvent pFinished,
                                             std::function<int(TMoveToDialog&)> pShowModal = {});

  int NumberOfFiles() const { return fNumberOfFiles; }
  /// Also enables "Execute" exactly for a count above 0.
  void SetNumberOfFiles(int pValue);
  int64_t TotalSizeOfFiles() const { return fTotalSizeOfFiles; }
  void SetTotalSizeOfFiles(int64_t pValue);
  TMarkState MarkState() const { return fMarkState; }
  void SetMarkState(TMarkState pValue);
  int Decimals() const { return fSizeFormat.Decimals; }
  void SetDecimals(int pValue);

  void Apply(const TFileOperationOptions& pOptions);
  void AssignTo(TFileOperationOptions& pOptions) const;

  TMoveOptionsFrame* Frame() const { return fFrame; }
  QPushButton* OKButton() const { return fOK; }
  QPushButton* CancelButton() const { return fCancel; }
  QPushButton* CloseButton() const { return fClose; }
  QLabel* NumberOfFilesLabel() const { return fNumberLabel; }
  QLabel* NumberOfFilesStaticLabel() const { return fNumberStatic; }
  QLabel* TotalSizeOfFilesLabel() const { return fSizeLabel; }
  QLabel* DescriptionItemsLabel() const { return fDescription; }

  /// The checks of "Execute" and of closing: false (the dialog stays open,
  /// a message was shown) for a ZIP target without ".zip", a checked log or
  /// undo box without file name, declined unsupported options, or a
  /// destination that is neither a path nor a URL.
  bool CheckExecute();

  /// "Execute", "Save && Close" and "Cancel" end the dialog through it.
  void done(int pResult) override;

private:
  void RefreshSummary();
  /// Fills the destination again from the stored per-type destination.
  void showEvent(QShowEvent* pEvent) override;

  THierarchicalObjects fObjects;
  TMarkState fMarkState = TMarkState::ms_Checked;
  int64_t fTotalSizeOfFiles = 0;
  int fNumberOfFiles = 0;
  TSizeFormat fSizeFormat = TSizeFormat::Default();
  TMoveOptionsFrame* fFrame;
  QScrollArea* fContent;
  QWidget* fSizeRow;
  QWidget* fNumberRow;
  QLabel *fDescription, *fNumberStatic, *fNumberLabel, *fSizeStatic, *fSizeLabel;
  QPushButton *fOK, *fCancel, *fClose;
  bool fShownOnce = false;
};

/// Whether a run of pType may start without a user interface: move, delete
/// and exec only with the CONFIRM_DESTRUCTIVE start switch. Thread-safe.
bool NoGuiRunAllowed(TFileOperationType pType);

/// Keeps the credentials of a URL destination in the credential store and
/// returns the record's destination without them. A plain path is returned
/// as it is. Blocking (the secret service).
std::string KeepDestinationCredentials(const std::string& pDestination);
/// The destination with the credentials the store holds for it (a URL
/// without password gets it back); a plain path as it is.
std::string WithStoredCredentials(const std::string& pDestination);

} // namespace norvane
