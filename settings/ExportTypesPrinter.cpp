// The printer install point, the built-in access that knows no printer, and
// the printer tests and accessors of the settings.
#include "settings/ExportTypes.h"

#include "foundation/Exceptions.h"
#include "platform/Diagnostics.h"

#include <exception>
#include <mutex>
#include <utility>

namespace norvane {

std::string_view EnumTypeName(TPrinterOrientation) {
  return "TPrinterOrientation";
}
std::string_view EnumIdentifier(TPrinterOrientation pValue) {
  switch (pValue) {
  case TPrinterOrientation::poPortrait:
    return "poPortrait";
  case TPrinterOrientation::poLandscape:
    return "poLandscape";
  }
  return {};
}

namespace {

// What the program sees until the printing subsystem installs its access: a
// system without printers. Asking for a printer's properties fails as it
// does on a system whose printers were all removed.
class TNoPrinterInfo : public IPrinterInfo {
public:
  TStringList GetPrinters() override { return {}; }
  int32_t GetPrinterIndex() override { return -1; }
  void SetPrinterIndex(int32_t pIndex) override {
    if (pIndex != -1)
      throw EPrinter(Translate("Printer selected is not valid"));
  }
  std::string GetDefaultPrinterName() override { return {}; }
  bool IsPrinting() override { return false; }
  TPrinterOrientation GetOrientation() override { throw NoPrinter(); }
  void SetOrientation(TPrinterOrientation) override { throw NoPrinter(); }

private:
  static EPrinter NoPrinter() {
    return EPrinter(Translate("There is no default printer currently selected"));
  }
};

std::mutex gPrinterInfoLock;
std::shared_ptr<IPrinterInfo> gPrinterInfo; // Guarded by gPrinterInfoLock; null: built-in.

std::shared_ptr<IPrinterInfo> BuiltInPrinterInfo() {
  static const std::shared_ptr<IPrinterInfo> info = std::make_shared<TNoPrinterInfo>();
  return info;
}

} // namespace

void SetPrinterInfo(std::shared_ptr<IPrinterInfo> pPrinterInfo) {
  std::lock_guard lock(gPrinterInfoLock);
  gPrinterInfo = std::move(pPrinterInfo);
}

std::shared_ptr<IPrinterInfo> GetPrinterInfo() {
  {
    std::lock_guard lock(gPrinterInfoLock);
    if (gPrinterInfo)
      return gPrinterInfo;
  }
  return BuiltInPrinterInfo();
}

namespace {
// A printer that cannot be asked counts as none; the error is shown when the
// caller wants it, else logged.
void ReportPrinterError(const Exception& pError, bool pShowError) {
  if (pShowError)
    if (std::shared_ptr<IErrorDialog> dialog = GetErrorDialog()) {
      dialog->ShowError(pError, Translate("Printer Error"), false);
      return;
    }
  WriteMessage("TPrinterHelper.IsPrinterAvailable: " + pError.Message(), TMessageLevel::mlDebug);
}
} // namespace

bool TPrinterHelper::IsPrinterAvailable(bool pShowError) {
  try {
    return GetPrinterInfo()->GetPrinterIndex() >= 0;
  } catch (const EPrinter& e) {
    ReportPrinterError(e, pShowError);
  } catch (const EOSError& e) {
    ReportPrinterError(e, pShowError);
  }
  return false;
}

bool TPrinterHelper::CanPrint(bool pShowError) {
  if (!IsPrinterAvailable(pShowError))
    return false;
  return !GetPrinterInfo()->IsPrinting();
}

std::string TPrinterHelper::GetDefaultPrinterName() {
  return GetPrinterInfo()->GetDefaultPrinterName();
}

std::string TPrinterHelper::GetPrinterName() {
  std::shared_ptr<IPrinterInfo> info = GetPrinterInfo();
  const int32_t index = info->GetPrinterIndex();
  TStringList printers = info->GetPrinters();
  if (index < 0 || static_cast<size_t>(index) >= printers.size())
    throw EPrinter(Translate("Printer selected is not valid"));
  return printers[static_cast<size_t>(index)];
}

bool TPrinterHelper::SelectPrinter(std::string_view pName) {
  std::shared_ptr<IPrinterInfo> info = GetPrinterInfo();
  TStringList printers = info->GetPrinters();
  for (size_t index = 0; index < printers.size(); ++index)
    if (SameText(printers[index], pName)) {
      info->SetPrinterIndex(static_cast<int32_t>(index));
      return true;
    }
  return false;
}

TPrinterOrientation TPrinterHelper::GetPrinterOrientation() {
  return GetPrinterInfo()->GetOrientation();
}

void TPrinterHelper::SetPrinterOrientation(TPrinterOrientation pValue) {
  GetPrinterInfo()->SetOrientation(pValue);
}

} // namespace norvane
