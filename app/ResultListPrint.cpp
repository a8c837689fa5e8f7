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

#include <QPrinter>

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

/// Printouts and the preview take the orientation of the options' print
/// page, as PDF files do.
void FollowTheOrientationOfTheOptions() {
  TPrintSupport::Printer().setPageOrientation(
      TVELLDiskSpaceGlobalOptions::Instance().GetOrientationLandscape() ? QPageLayout::Landscape
                                                                        : QPageLayout::Portrait);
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

void PrintResultList(TVellBaseListPresenter& pList, QWidget* pParent, TPrintProperties pProperties,
                     std::function<void()> pOpenPrintSettings) {
  TVirtualStringTreeEx* view = pList.GetView();
  if (!view)
    return;
  // The options are read for every layout: the preview's print settings
  // may change the title, the margins and the font between two.
  auto mediaNow = [] {
    TVELLDiskSpaceGlobalOptions& options = TVELLDiskSpaceGlobalOptions::Instance();
    TExportMediaSnapshot media;
    if (auto all = options.GetMedia())
      media = TExportMediaSnapshot::Of(*all->GetItem(TMediaType::cmPrinter));
    AddPageLayoutOptions(media, TMediaType::cmPrinter);
    return media;
  };
  const std::string now = NowText();
  // The rows are read once per layout: the preview lays the list out again
  // for every rendering and for the printout.
  auto settingsNow = [&pList, view, mediaNow, now] {
    const std::string title = TVELLDiskSpaceGlobalOptions::Instance().GetExportTitle();
    TListExportSettings settings;
    auto rows = std::make_shared<TListViewExportSource>(pList, *view, std::string(), false, true);
    settings.Icons = rows->Icons();
    settings.Lists = {rows};
    settings.TitleLine = ExportTitleLine(title, ProductInfo().ProductName(), now);
    settings.Media = mediaNow();
    return settings;
  };
  const TExportMediaSnapshot media = mediaNow();
  FollowTheOrientationOfTheOptions();
  try {
    if (pProperties.Contains(TPrintProperty::ppShowPreview)) {
      TPrintPreviewExport preview(pParent, LayoutOf(media));
      // The page set-up (the print page of the options) may turn the paper.
      if (pOpenPrintSettings)
        preview.SetOpenPrintSettings(pOpenPrintSettings, [mediaNow] {
          FollowTheOrientationOfTheOptions();
          return LayoutOf(mediaNow());
        });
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
