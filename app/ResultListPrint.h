// The main window's print commands: the result list printed on the
// program's printer (with the print dialog, or in the print preview), and
// the page layout that printouts and PDF files take from the options (the
// export font size, the medium's margins, the orientation).
//
// GUI thread only.
#pragma once

#include "export/CanvasExport.h"
#include "export/print/PrinterExport.h"

#include <functional>

class QWidget;

namespace norvane {

class TVellBaseListPresenter;

/// The page-layout values of the options for pMedium (cmPrinter, cmPDF),
/// added to pSnapshot: margins, export font size and orientation.
void AddPageLayoutOptions(TExportMediaSnapshot& pSnapshot, TMediaType pMedium);

/// Prints the rows of pList as the list shows them, with their pictures:
/// with ppShowPreview in the print preview, else on the printer (with the
/// print dialog for ppShowPrintDialog). A cancelled dialog ends it quietly;
/// other errors are shown. Does nothing when pList has no view.
/// pOpenPrintSettings: what the preview's page set-up runs (the print page
/// of the options dialog); empty: the page set-up dialog.
void PrintResultList(TVellBaseListPresenter& pList, QWidget* pParent, TPrintProperties pProperties,
                     std::function<void()> pOpenPrintSettings = {});

} // namespace norvane
