// Printing result lists on the desktop's print system (CUPS through Qt's
// QPrinter): the shared printer and print dialog of the program, the
// printer checks, and the printer export, which draws the page layout of
// export/CanvasExport.h onto the printer's pages.
//
// The printer is laid out on the whole sheet with the medium's margins,
// the same geometry as a PDF file of the same paper, so that a printout
// and a PDF file break their pages alike.
//
// GUI thread only (the printer, its dialogs and the error dialogs).
#pragma once

#include "export/CanvasExport.h"
#include "platform/Enums.h"

#include <QPainter>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPrinter;
class QWidget;

namespace norvane {

class TPainterCanvas;

enum class TPrintProperty : uint8_t { ppFirstPageOnly, ppShowPrintDialog, ppShowPreview };
using TPrintProperties = TEnumSet<TPrintProperty>;

/// The program's printer and its dialogs (the printer checks of the
/// settings, TPrinterHelper of settings/, ask the printer through
/// InstallPrinterInfo).
class TPrintSupport {
public:
  /// The printer of the program, made on first use (the default printer);
  /// it keeps the user's choices between prints.
  static QPrinter& Printer();
  /// Installs the program's printer as the settings' printer access
  /// (SetPrinterInfo). GUI thread, at start-up.
  static void InstallPrinterInfo();
  /// The print dialog on pPrinter when pShowDialog is set or no printer is
  /// selected (pShown tells which), then the job's title. False when the
  /// user cancelled or the printer cannot print (the error was shown).
  static bool ExecutePrintDialog(QPrinter& pPrinter, bool pShowDialog, std::string_view pTitle,
                                 bool pAllowPageRange, bool& pShown);
  /// "Printer Error" and the message, as an error dialog with a close
  /// button.
  static void ShowPrinterError(std::string_view pMessage);
  /// The print set-up command: the page set-up dialog of the printer, when
  /// a printer is available.
  static void ExecutePrintSetup(QWidget* pParent);

  /// Replaces the print dialog (tests): it gets the printer and whether a
  /// page range may be chosen, and answers accepted or not. Empty restores
  /// the dialog.
  using TPrintDialogHook = std::function<bool(QPrinter& pPrinter, bool pAllowPageRange)>;
  static void SetPrintDialogHook(TPrintDialogHook pHook);
};

/// The printer export: the page layout on the printer's pages. With
/// ppShowPrintDialog the print dialog is shown, and only then its page
/// range applies; ppFirstPageOnly prints page 1 alone. The other
/// constructor prints the given range without the given pages (document
/// page numbers), as the print preview does.
class TPrinterExport : public TCanvasExport {
public:
  /// pPrinter nullptr: the program's printer.
  TPrinterExport(TPrintProperties pProperties, TCanvasLayoutSettings pLayout,
                 QPrinter* pPrinter = nullptr);
  TPrinterExport(TPrintProperties pProperties, std::vector<int32_t> pSkippedPages,
                 int32_t pFromPage, int32_t pToPage, TCanvasLayoutSettings pLayout,
                 QPrinter* pPrinter = nullptr);
  ~TPrinterExport() override;
  /// Ends the job: the printer sends the pages.
  void Dispose() override;

  /// The print job's title: the application title and " Report, ", with
  /// the list's title in parentheses when it has one.
  static std::string JobTitle(std::string_view pListTitle);

protected:
  void Initialize() override;
  void PageSize(int32_t& pWidth, int32_t& pHeight) override;
  IExportCanvas& Target() override;
  void StartPhysicalPage(bool pFirst) override;

private:
  QPrinter& fPrinter;
  bool fShowPrintDialog;
  bool fPrintStarted = false;
  QPainter fPainter;
  std::unique_ptr<TPainterCanvas> fCanvas;
};

} // namespace norvane
