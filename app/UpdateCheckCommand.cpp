#include "app/UpdateCheckCommand.h"

#include "concurrency/Dispatcher.h"
#include "foundation/Exceptions.h"
#include "foundation/Product.h"
#include "foundation/SysUtils.h"
#include "platform/Process.h"
#include "services/Debug.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/Options.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <atomic>
#include <fmt/format.h>

namespace norvane {
namespace {

constexpr int32_t cGoToWebsite = 100;
constexpr int32_t cShowChanges = 101;

std::atomic<bool> sCheckRunning{false};

std::string Caption() {
  return ProductInfo().ProductName(TAdditionalProductInfos{TAdditionalProductInfo::piVersion});
}

void OpenPage(const std::string& pUrl) {
  try {
    OpenWithDesktop(pUrl);
  } catch (const std::exception& error) {
    TDialog::ShowError(error, {}, false);
  }
}

void ShowNewerExists(const TUpdateCheckResult& pResult) {
  const std::string title = ProductInfo().ProductName();
  const std::string text = fmt::format(
      "{}\r\n{}",
      fmt::format(fmt::runtime(Translate("A newer version (V{}) of {} is now available.")),
                  pResult.OnlineVersion.ToString(), title),
      pResult.Compatible
          ? Translate("Do you want to open the product website to get the latest version?")
          : Translate("Unfortunately, this update does not support your operating system."));
  TTaskDialogProperties properties = TTaskDialogProperties::Minimal(
      pResult.Compatible ? Translate("Update Available") : Translate("Update not Compatible"),
      text);
  properties.DialogCaption = Caption();
  properties.IconType = TVellDialogIcon::diInformation;
  properties.CommonButtons = TVellDialogButtons{TVellDialogButton::dbCancel};
  properties.CustomButtons().Add(
      Translate("&Go to website"),
      fmt::format(fmt::runtime(Translate("Open the {} product website.")), title), cGoToWebsite);
  properties.CustomButtons().Add(
      Translate("Show &Changes"),
      fmt::format(fmt::runtime(Translate("Show recent changes for {}.")), title), cShowChanges);
  properties.DefaultButton = cGoToWebsite;
  // On Linux a newer version comes from the distribution or the product
  // page: the program never downloads or starts a setup itself.
  switch (TDialog::ShowTaskDialog(properties)) {
  case cGoToWebsite:
    OpenPage(ProductInfo().ProductPage());
    break;
  case cShowChanges:
    OpenPage(ProductInfo().ProductPage() + "/changes.shtml");
    break;
  default:
    break;
  }
}

} // namespace

std::string UpdateServiceUrl() {
  return UpdateCheckUrl(TProductInfo::VellHomeURL(), ProductInfo().ArticleNumber());
}

void RememberOnlineVersion(const TUpdateCheckResult& pResult) {
  if (!pResult.OnlineVersion.IsValid())
    return;
  auto settings = std::dynamic_pointer_cast<TVELLDiskSpaceGlobalOptions>(TGlobalOptions::GetInstance());
  if (!settings)
    return;
  if (auto options = settings->GetCheckForUpdateOptions()) {
    options->SetLatestOnlineVersionText(pResult.OnlineVersion.ToString());
    // Earlier versions read only the number.
    options->SetLatestOnlineVersion(pResult.OnlineVersion.ToNumber());
  }
}

void ShowUpdateCheckResult(const TUpdateCheckResult& pResult, bool pManual, bool pShowAlways) {
  RememberOnlineVersion(pResult);
  switch (pResult.Outcome) {
  case TUpdateCheckOutcome::Cancelled:
    return;
  case TUpdateCheckOutcome::Failed:
    if (pManual) {
      TTaskDialogProperties properties = TTaskDialogProperties::Error(
          Translate("Error while performing \"Check for Update\""), pResult.ErrorText);
      properties.DialogCaption = Caption();
      TDialog::ShowTaskDialog(properties);
    }
    return;
  case TUpdateCheckOutcome::Newer:
    ShowNewerExists(pResult);
    return;
  case TUpdateCheckOutcome::UpToDate:
    if (pShowAlways) {
      ShowNewerExists(pResult);
    } else if (pManual) {
      TTaskDialogProperties properties = TTaskDialogProperties::Information(
          Translate("Your version is up to date"),
          fmt::format("{}\r\n{}", Translate("There are no updates available."),
                      fmt::format(fmt::runtime(Translate(
                                      "You are already using the latest version of {}.")),
                                  ProductInfo().ProductName())));
      properties.DialogCaption = Caption();
      TDialog::ShowTaskDialog(properties);
    }
    return;
  }
}

void StartManualUpdateCheck(bool pShowAlways) {
  if (sCheckRunning.exchange(true))
    return;
  auto token = std::make_shared<TCancellationToken>();
  QPointer<QProgressDialog> busy =
      new QProgressDialog(QString::fromStdString(Translate("Checking for updates ...")),
                          QString::fromStdString(Translate("Cancel")), 0, 0,
                          QApplication::activeWindow());
  busy->setWindowTitle(QString::fromStdString(Caption()));
  busy->setAttribute(Qt::WA_DeleteOnClose);
  busy->setMinimumDuration(0);
  QObject::connect(busy, &QProgressDialog::canceled, [token] { token->Cancel(); });
  busy->show();

  TUpdateCheckRequest request;
  request.Url = UpdateServiceUrl();
  request.RunningVersion = ProductInfo().Version();
  // minOS names a Windows build; a system without one is not held to it.
  const int build = TSystem::GetOSBuildNumber();
  request.OSBuild = build > 0 ? build : INT64_MAX;
  request.Cancellation = token;
  TAsyncProcedure::CreateAndQueue([request, busy, pShowAlways] {
    TUpdateCheckResult result = PerformUpdateCheck(request);
    TDispatcher::Queue([result, busy, pShowAlways] {
      sCheckRunning = false;
      if (busy)
        busy->close();
      ShowUpdateCheckResult(result, true, pShowAlways);
    });
  });
}

} // namespace norvane
