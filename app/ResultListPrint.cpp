#include "app/ResultListPrint.h"

#include "app/ResultListExport.h"
#include "export/print/PrintPreview.h"
#include "foundation/DateUtils.h"
#include "foundation/Product.h"
#include "platform/Locale.h"
#include "presenters/ListPresenter.h"
#include "settings/DiskSpaceOptions.h"
#include "ui/Dialogs.h"
#include "ui/VirtualStringTree.h"

namespace norvane {

namespace {

std::string NowText() {
  const auto settings = GetFormatSettings();
  const TDateTime now = TDateUtils::Now();
  return FormatDateTime(settings->ShortDateFormat, now, *settings) + "  " +
         FormatDateTime(settings->ShortTimeFormat, now, *settings);
}

TCanvasLayoutSettings LayoutOf(const TExportMediaSnapshot& pMedia) {
  TCanvasLayoutSettings layout;
  layout.Margins = pMedia.PrintMargins;
  layout.FontSize = pMedia.FontSize;
  return layout;
}

} // namespace

void AddPageLayoutOptions(TExportMediaSnapshot& pSnapshot, TMediaType pMedium) {
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  if (auto media = options.GetMedia())
    pSnapshot.PrintMargins = media->GetItem(pMedium)->GetPrintMargins();
  if (options.GetExportFontSize() > 0)
    pSnapshot.FontSize = options.GetExportFontSize();
  pSnapshot.Landscape = options.GetOrientationLandscape();
}

void PrintResultList(TVellBaseListPresenter& pList, QWidget* pParent,
                     TPrintProperties pProperties) {
  TVirtualStringTreeEx* view = pList.GetView();
  if (!view)
    return;
  TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
  const std::string title = options.GetExportTitle();
  TExportMediaSnapshot media;
  if (auto all = options.GetMedia())
    media = TExportMediaSnapshot::Of(*all->GetItem(TMediaType::cmPrinter));
  AddPageLayoutOptions(media, TMediaType::cmPrinter);
  const std::string titleLine = ExportTitleLine(title, ProductInfo().ProductName(), NowText());
  // The rows are read once per layout: the preview lays the list out again
  // for every rendering and for the printout.
  auto settingsNow = [&pList, view, media, titleLine] {
    TListExportSettings settings;
    auto rows = std::make_shared<TListViewExportSource>(pList, *view, std::string(), false, true);
    settings.Icons = rows->Icons();
    settings.Lists = {rows};
    settings.TitleLine = titleLine;
    settings.Media = media;
    return settings;
  };
  try {
    if (pProperties.Contains(TPrintProperty::ppShowPreview)) {
      TPrintPreviewExport preview(pParent, LayoutOf(media));
      preview.Show(settingsNow);
      return;
    }
    TPrinterExport exporter(pProperties, LayoutOf(media));
    exporter.PerformExport(settingsNow());
    exporter.Dispose();
  } catch (const EAbort&) {
    // A cancelled dialog or a printer error that was shown already.
  } catch (const std::exception& error) {
    TDialog::ShowError(error, "", false);
  }
}

} // namespace norvane
