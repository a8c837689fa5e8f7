// The scan-target chooser and the Azure registration dialog of
// norvane-searchui-demo, for screenshots:
//   --chooser=<page>   drives, directory, sharepoint, ssh, s3, azure, webdav,
//                      outlook; "-built" after the page name shows the page
//                      as if its source were built in ("ssh-built");
//                      "sharepoint-built-balloon" opens the sign-in help;
//                      "share" a share typed on the Directory page that
//                      answered, "share-error" one whose password is refused
//   --azure            the Azure application registration dialog
#include "searchui/AzureRegistration.h"
#include "searchui/BalloonHelpButton.h"
#include "searchui/ScanTargetChooser.h"
#include "settings/DiskSpaceOptions.h"
#include "settings/GlobalOptions.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <string>

namespace norvane {

int RunChooserDemo(std::string_view pArgument) {
  if (pArgument == "--azure") {
    auto options = TVellGlobalOptions::New<TVELLDiskSpaceGlobalOptions>();
    TAzureFrame dialog(nullptr, options.get());
    dialog.show();
    return QApplication::exec();
  }
  std::string page(pArgument.substr(pArgument.find('=') + 1));
  const bool balloon = page.ends_with("-balloon");
  if (balloon)
    page.resize(page.size() - 8);
  const bool share = page.starts_with("share");
  const bool shareRefused = page == "share-error";
  const bool built = page.ends_with("-built");
  if (built)
    page.resize(page.size() - 6);
  TScanTargetPopup::TServices services;
  services.SupportedProtocols = [built] {
    std::vector<std::string> protocols{"file:", "vdisk:", "azureblob:"};
    if (built)
      protocols.insert(protocols.end(), {"ssh:", "s3:", "outlook:", "webdav:", "sharepoint:"});
    return protocols;
  };
  services.Drives = [] {
    return std::vector<TScanTargetDrive>{{"/", "ext4", "/dev/nvme0n1p2"},
                                         {"/home", "ext4", "/dev/nvme0n1p3"},
                                         {"/media/usb", "ntfs3", "/dev/sdb1"},
                                         {"/mnt/archive", "fuseblk", "/data/archive.img"}};
  };
  services.ClipboardText = [] { return std::string(); };
  services.AzureRegistrationMissing = [] { return true; };
  // What the share enumerator says of a refused password.
  services.ShareProblem = [shareRefused](const std::string& pPath) {
    return shareRefused ? "Access to \"" + pPath +
                              "\" was refused: the user name or password is incorrect, or the "
                              "account may not open it (Permission denied)."
                        : std::string();
  };
  auto* popup = new TScanTargetPopup(nullptr, services);
  popup->SetAcceptCaption("Confirm selection");
  popup->SetDialogTitle("Select a search location");
  for (const TScanTargetPageInfo& info : ScanTargetPages()) {
    std::string name(info.CardName.substr(4));
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == page)
      popup->ShowPage(info.Page);
  }
  if (page == "directory")
    popup->SelectFolder(QDir::homePath().toStdString());
  if (share)
    popup->SetScanTarget(TURL::Create("smb://nas.example.lan:4450/Data/Reports"));
  if (page == "drives")
    popup->SelectDrive("/home");
  popup->show();
  if (balloon)
    QTimer::singleShot(300, popup, [popup] {
      if (auto* help = popup->findChild<TVellBalloonHelpButton*>("LoginBallonHelpButton"))
        help->click();
    });
  return QApplication::exec();
}

} // namespace norvane
