#include "export/print/PrinterExport.h"

#include "export/print/PainterCanvas.h"
#include "foundation/Exceptions.h"
#include "foundation/SysUtils.h"
#include "settings/ExportTypes.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <climits>
#include <fmt/format.h>
#include <mutex>

namespace norvane {

namespace {

QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

TPrintSupport::TPrintDialogHook& DialogHook() {
  static TPrintSupport::TPrintDialogHook hook;
  return hook;
}

// The CUPS options of Qt's print engine (its private key): where the print
// dialog leaves a page range for the print system.
constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);

/// The range the dialog chose is applied by the layout, which numbers the
/// pages of the whole document: the printer must print every page it gets,
/// and the next print starts without it.
void ClearPrinterRange(QPrinter& pPrinter) {
  pPrinter.setPrintRange(QPrinter::AllPages);
  pPrinter.setPageRanges(QPageRanges());
  if (QPrintEngine* engine = pPrinter.printEngine()) {
    const QStringList options = engine->property(kCupsOptions).toStringList();
    QStringList kept;
    for (qsizetype i = 0; i + 1 < options.size(); i += 2)
      if (options[i] != QLatin1String("page-ranges") && options[i] != QLatin1String("page-set"))
        kept << options[i] << options[i + 1];
    if (kept.size() != options.size())
      engine->setProperty(kCupsOptions, kept);
  }
}

} // namespace

// --- TPrintSupport -------------------------------------------------------------------------

QPrinter& TPrintSupport::Printer() {
  // Made once and kept to the end of the program, as the choices it holds.
  static QPrinter* printer = [] {
    auto* made = new QPrinter(QPrinter::HighResolution);
    // Without a printer of its own the paper follows the locale, as a PDF
    // file's does; a printer brings its own default paper.
    if (made->outputFormat() != QPrinter::NativeFormat || made->printerName().isEmpty())
      made->setPageSize(
          QPageSize(TSystem::CurrentLocaleIsMetric() ? QPageSize::A4 : QPageSize::Letter));
    return made;
  }();
  return *printer;
}

void TPrintSupport::SetPrintDialogHook(TPrintDialogHook pHook) {
  DialogHook() = std::move(pHook);
}

namespace {

/// The settings' view of the program's printer. The printer list comes
/// from the print system; the current printer and its orientation are
/// those of the shared printer, guarded by one lock.
class TQtPrinterInfo : public IPrinterInfo {
public:
  TStringList GetPrinters() override {
    TStringList names;
    for (const QString& name : QPrinterInfo::availablePrinterNames())
      names.push_back(name.toStdString());
    return names;
  }
  int32_t GetPrinterIndex() override {
    std::lock_guard lock(fLock);
    const QString current = TPrintSupport::Printer().printerName();
    if (current.isEmpty() || TPrintSupport::Printer().outputFormat() != QPrinter::NativeFormat)
      return -1;
    return static_cast<int32_t>(QPrinterInfo::availablePrinterNames().indexOf(current));
  }
  void SetPrinterIndex(int32_t pIndex) override {
    const QStringList names = QPrinterInfo::availablePrinterNames();
    if (pIndex < 0 || pIndex >= names.size())
      throw EPrinter("Printer index out of range");
    std::lock_guard lock(fLock);
    TPrintSupport::Printer().setPrinterName(names[pIndex]);
  }
  std::string GetDefaultPrinterName() override {
    return QPrinterInfo::defaultPrinterName().toStdString();
  }
  bool IsPrinting() override {
    std::lock_guard lock(fLock);
    return TPrintSupport::Printer().printerState() == QPrinter::Active;
  }
  TPrinterOrientation GetOrientation() override {
    std::lock_guard lock(fLock);
    if (TPrintSupport::Printer().printerName().isEmpty())
      throw EPrinter("Printer selected is not valid");
    return TPrintSupport::Printer().pageLayout().orientation() == QPageLayout::Landscape
               ? TPrinterOrientation::poLandscape
               : TPrinterOrientation::poPortrait;
  }
  void SetOrientation(TPrinterOrientation pValue) override {
    std::lock_guard lock(fLock);
    TPrintSupport::Printer().setPageOrientation(pValue == TPrinterOrientation::poLandscape
                                                    ? QPageLayout::Landscape
                                                    : QPageLayout::Portrait);
  }

private:
  std::mutex fLock;
};

} // namespace

void TPrintSupport::InstallPrinterInfo() {
  Printer();
  SetPrinterInfo(std::make_shared<TQtPrinterInfo>());
}

void TPrintSupport::ShowPrinterError(std::string_view pMessage) {
  TDialog::ShowError(fmt::format(fmt::runtime(Translate("Printer Error: {}")), pMessage),
                     TVellDialogType::dtError, TVellDialogButtons{TVellDialogButton::dbClose},
                     TVellDialogResult::drClose);
}

bool TPrintSupport::ExecutePrintDialog(QPrinter& pPrinter, bool pShowDialog,
                                       std::string_view pTitle, bool pAllowPageRange,
                                       bool& pShown) {
  pShown = false;
  try {
    const bool noPrinter =
        pPrinter.outputFormat() == QPrinter::NativeFormat && pPrinter.printerName().isEmpty();
    if (pShowDialog || noPrinter) {
      pShown = true;
      bool accepted = true;
      if (DialogHook()) {
        accepted = DialogHook()(pPrinter, pAllowPageRange);
      } else if (!TProcessState::NoGui()) {
        QPrintDialog dialog(&pPrinter, QApplication::activeWindow());
        dialog.setOption(QAbstractPrintDialog::PrintPageRange, pAllowPageRange);
        dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
        if (pAllowPageRange)
          dialog.setMinMax(1, INT_MAX);
        accepted = dialog.exec() == QDialog::Accepted;
      }
      if (!accepted)
        return false;
    }
    pPrinter.setDocName(ToQ(pTitle.empty() ? TProcessState::ApplicationTitle() : pTitle));
    return true;
  } catch (const std::exception& error) {
    ShowPrinterError(error.what());
    return false;
  }
}

void TPrintSupport::ExecutePrintSetup(QWidget* pParent) {
  // Without a printer nothing happens (the action is disabled then).
  if (!TPrinterHelper::IsPrinterAvailable(true))
    return;
  if (TProcessState::NoGui())
    return;
  QPageSetupDialog dialog(&Printer(), pParent);
  dialog.exec();
}

// --- TPrinterExport -------------------------------------------------------------------------

TPrinterExport::TPrinterExport(TPrintProperties pProperties, TCanvasLayoutSettings pLayout,
                               QPrinter* pPrinter)
    : TCanvasExport(std::move(pLayout)), fPrinter(pPrinter ? *pPrinter : TPrintSupport::Printer()),
      fShowPrintDialog(pProperties.Contains(TPrintProperty::ppShowPrintDialog)),
      fCanvas(std::make_unique<TPainterCanvas>()) {
  if (pProperties.Contains(TPrintProperty::ppFirstPageOnly))
    SetPageRange(0, 1);
}

TPrinterExport::TPrinterExport(TPrintProperties pProperties, std::vector<int32_t> pSkippedPages,
                               int32_t pFromPage, int32_t pToPage, TCanvasLayoutSettings pLayout,
                               QPrinter* pPrinter)
    : TCanvasExport(std::move(pLayout)), fPrinter(pPrinter ? *pPrinter : TPrintSupport::Printer()),
      fShowPrintDialog(pProperties.Contains(TPrintProperty::ppShowPrintDialog)),
      fCanvas(std::make_unique<TPainterCanvas>()) {
  SetSkippedPages(std::move(pSkippedPages));
  SetPageRange(pFromPage, pToPage);
}

TPrinterExport::~TPrinterExport() {
  fCanvas->SetPainter(nullptr, 0);
  if (fPainter.isActive())
    fPainter.end();
}

void TPrinterExport::Dispose() {
  fCanvas->SetPainter(nullptr, 0);
  if (fPainter.isActive() && !fPainter.end())
    TPrintSupport::ShowPrinterError("The print job could not be sent to the printer.");
}

std::string TPrinterExport::JobTitle(std::string_view pListTitle) {
  std::string title = TProcessState::ApplicationTitle() + " Report, ";
  if (!pListTitle.empty())
    title += fmt::format("({})", pListTitle);
  return title;
}

void TPrinterExport::Initialize() {
  if (!fPrintStarted) {
    const std::string caption = Settings().Lists.empty() || !Settings().Lists.front()
                                    ? std::string()
                                    : Settings().Lists.front()->Caption();
    bool shown = false;
    if (!TPrintSupport::ExecutePrintDialog(fPrinter, fShowPrintDialog, JobTitle(caption), true,
                                           shown))
      throw EAbort("The print seems to have been aborted by the user.");
    // The dialog's range counts only when the user chose it for this print:
    // an earlier print's choice must not cut this one.
    if (shown && fPrinter.printRange() == QPrinter::PageRange && fPrinter.fromPage() > 0)
      SetPageRange(fPrinter.fromPage(), fPrinter.toPage() > 0 ? fPrinter.toPage() : 2147483647);
    ClearPrinterRange(fPrinter);
    // The whole sheet with the medium's margins: the layout of a PDF file.
    fPrinter.setFullPage(true);
    if (!fPainter.begin(&fPrinter)) {
      TPrintSupport::ShowPrinterError(
          Translate("Please check your printer configuration in the Windows Control Panel."));
      throw EAbort("The print seems to have been aborted by the user.");
    }
    fPrintStarted = true;
  }
  TCanvasExport::Initialize();
}

void TPrinterExport::PageSize(int32_t& pWidth, int32_t& pHeight) {
  const QRectF full = fPrinter.pageLayout().fullRect(QPageLayout::Millimeter);
  pWidth = static_cast<int32_t>(std::lround(full.width() * 10));
  pHeight = static_cast<int32_t>(std::lround(full.height() * 10));
}

IExportCanvas& TPrinterExport::Target() {
  return *fCanvas;
}

void TPrinterExport::StartPhysicalPage(bool pFirst) {
  // The printer has its first page open since the painter began.
  if (!pFirst && !fPrinter.newPage())
    throw EPrinter("The printer did not start a new page.");
  fCanvas->SetPainter(&fPainter, fPrinter.resolution());
}

} // namespace norvane
