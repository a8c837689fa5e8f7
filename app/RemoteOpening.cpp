#include "app/RemoteOpening.h"

#include "concurrency/Dispatcher.h"
#include "concurrency/ThreadingWorkItems.h"
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/StringUtils.h"
#include "model/HierarchicalInterfaces.h"
#include "model/RemoteStorageInterfaces.h"
#include "model/metadata/MetaDataColumns.h"
#include "services/Debug.h"
#include "services/NetUrl.h"
#include "ui/Dialogs.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <mutex>

namespace norvane {
namespace {

using TItem = std::shared_ptr<IHierarchicalObject>;

/// Downloads up to this size in all wait without a window.
constexpr int64_t cQuietDownloadBytes = 1048576;

bool IsLocalPrefix(const std::string& pPrefix) {
  return pPrefix.empty() || SameText(pPrefix, "file:") || SameText(pPrefix, "vdisk:");
}

std::shared_ptr<IRemoteStorageService> ServiceOf(const TItem& pItem) {
  auto* provider = pItem ? dynamic_cast<IRemoteStorageServiceProvider*>(pItem->GetRoot().get()) : nullptr;
  return provider ? provider->GetRemoteStorageService() : nullptr;
}

void Tell(const TRemoteOpeningServices& pServices, const std::string& pMessage) {
  if (pServices.Tell) {
    pServices.Tell(pMessage);
    return;
  }
  TDialog::Show(pMessage, TVellDialogType::dtWarning, TVellDialogButtons{TVellDialogButton::dbOk},
                TVellDialogResult::drOk);
}

/// The item's own name, fit to be a local file name.
std::string LocalNameOf(const TItem& pItem) {
  std::string name = pItem->GetFormattedString(MetaDataColumn(TViewType::vt_Name));
  if (name.empty()) {
    std::string path = pItem->GetFullPath();
    while (path.size() > 1 && path.back() == '/')
      path.pop_back();
    name = path.substr(path.rfind('/') + 1);
  }
  for (char& c : name)
    if (c == '/' || c == '\0' || c == '\n' || c == '\r')
      c = '_';
  if (name.empty() || name == "." || name == "..")
    name = "download";
  return name;
}

/// One file on its way: where it goes, and how big it is.
struct TDownload {
  TItem Item;
  std::shared_ptr<IRemoteStorageService> Service;
  std::string LocalPath;
  int64_t Size = 0;
  std::string Failure; // Written by the worker before Done.
};

/// What the worker and the GUI thread share.
struct TOpening {
  std::vector<TDownload> Downloads;
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Done{false};
  /// GUI thread only: the progress window is being closed by the program
  /// (its "canceled" then is no user's Cancel).
  bool Closing = false;
};

/// Bytes written so far below the folders of the downloads (the services
/// write beside their targets until a file is whole).
int64_t BytesArrived(const TOpening& pOpening) {
  int64_t total = 0;
  std::error_code error;
  for (const TDownload& download : pOpening.Downloads) {
    const std::filesystem::path folder = std::filesystem::path(download.LocalPath).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.is_regular_file(error))
        total += static_cast<int64_t>(entry.file_size(error));
  }
  return total;
}

void RemoveDownloads(const TOpening& pOpening) {
  std::error_code error;
  for (const TDownload& download : pOpening.Downloads)
    std::filesystem::remove(download.LocalPath, error);
}

} // namespace

bool IsRemoteItem(const TItem& pItem) {
  if (!pItem)
    return false;
  std::shared_ptr<IHierarchicalRoot> root = pItem->GetRoot();
  if (!root || !dynamic_cast<IRemoteStorageServiceProvider*>(root.get()))
    return false;
  const std::string prefix = root->GetFormattedString(MetaDataColumn(TViewType::vt_ProtocolPrefix));
  if (SameText(prefix, "webdav:"))
    return !root->GetPath().starts_with('/');
  return !IsLocalPrefix(prefix);
}

void OpenRemoteFiles(const std::vector<TItem>& pItems,
                     std::function<void(const std::vector<std::string>& pLocalPaths)> pOpen,
                     TRemoteOpeningServices pServices) {
  auto opening = std::make_shared<TOpening>();
  int64_t total = 0;
  std::string refused;
  for (const TItem& item : pItems) {
    if (!item)
      continue;
    if (item->GetObjectType() != THierarchicalObjectType::htFile) {
      refused += "\n" + TURL::StripCredentials(item->GetFullPath());
      continue;
    }
    TDownload download;
    download.Item = item;
    download.Service = ServiceOf(item);
    if (!download.Service) {
      refused += "\n" + TURL::StripCredentials(item->GetFullPath());
      continue;
    }
    const std::string name = LocalNameOf(item);
    const size_t dot = name.rfind('.');
    const bool extension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    try {
      // A folder of its own holds the file under the item's name, so that
      // the program that opens it shows that name.
      download.LocalPath = TTemporaryFiles::Get(
          TFileTypeMask{extension ? "*." + name.substr(dot + 1) : std::string()},
          extension ? name.substr(0, dot) : name, true);
    } catch (const Exception& error) {
      Tell(pServices, error.what());
      return;
    }
    download.Size = std::max<int64_t>(item->GetSize(), 0);
    total += download.Size;
    opening->Downloads.push_back(std::move(download));
  }
  if (!refused.empty())
    Tell(pServices,
         FormatPlaceholders1(
             Translate("Only files of remote locations can be opened; these were not:{0}"), refused));
  if (opening->Downloads.empty())
    return;

  QPointer<QProgressDialog> progress;
  if (total > cQuietDownloadBytes) {
    progress = new QProgressDialog(
        QString::fromStdString(FormatPlaceholders1(
            Translate("Downloading {0} ..."),
            opening->Downloads.size() == 1 ? LocalNameOf(opening->Downloads.front().Item)
                                           : std::to_string(opening->Downloads.size()))),
        QString::fromStdString(Translate("Cancel")), 0, 1000, QApplication::activeWindow());
    progress->setObjectName(QStringLiteral("RemoteDownloadProgress"));
    progress->setWindowTitle(QString::fromStdString(Translate("Open")));
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    QObject::connect(progress, &QProgressDialog::canceled, [opening, progress] {
      // The window also says "canceled" when the program closes it at the
      // end. A Cancel clicked after the download ended but before that end
      // was handled still wins: nothing is opened.
      if (opening->Closing)
        return;
      opening->Cancelled = true;
      if (progress)
        progress->close();
    });
    auto* timer = new QTimer(progress);
    QObject::connect(timer, &QTimer::timeout, [opening, progress, total] {
      if (progress && !opening->Done)
        progress->setValue(static_cast<int>(std::min<int64_t>(BytesArrived(*opening) * 1000 / total, 999)));
    });
    timer->start(100);
    progress->show();
  }

  TAsyncProcedure::CreateAndQueue([opening, pOpen, pServices, progress] {
    for (TDownload& download : opening->Downloads) {
      if (opening->Cancelled)
        break;
      try {
        download.Service->Authenticate();
        download.Service->Download(download.Item, download.LocalPath);
      } catch (const std::exception& error) {
        download.Failure = error.what();
        TDebug::Log("OpenRemoteFiles \"" + TURL::StripCredentials(download.Item->GetFullPath()) +
                    "\": " + download.Failure);
      }
    }
    opening->Done = true;
    TDispatcher::Queue([opening, pOpen, pServices, progress] {
      opening->Closing = true;
      if (progress)
        progress->close();
      if (opening->Cancelled) {
        RemoveDownloads(*opening);
        return;
      }
      std::vector<std::string> local;
      std::string failures;
      for (const TDownload& download : opening->Downloads) {
        if (download.Failure.empty()) {
          local.push_back(download.LocalPath);
          continue;
        }
        std::error_code error;
        std::filesystem::remove(download.LocalPath, error);
        failures += "\n" + TURL::StripCredentials(download.Item->GetFullPath()) + ": " + download.Failure;
      }
      if (!failures.empty())
        Tell(pServices,
             FormatPlaceholders1(Translate("These files could not be downloaded:{0}"), failures));
      if (!local.empty() && pOpen)
        pOpen(local);
    });
  });
}

} // namespace norvane
