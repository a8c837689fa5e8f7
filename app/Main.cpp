// The program's entry point. The main window does not exist yet, so start-up
// wires what the lower layers need (diagnostics, product identity, path
// conventions, temporary files), says what it cannot do yet and ends
// successfully.
#include "foundation/Exceptions.h"
#include "foundation/IOFilesTemporary.h"
#include "foundation/LocalUNCPaths.h"
#include "foundation/Product.h"
#include "services/Localization.h"
#include "services/MessageManager.h"

#include <cstdio>

int main() {
  using namespace norvane;
  InstallMessageSink();
  TProcessState::SetApplicationTitle("Norvane");
  TLocalization::Initialize();
  TProductInfo::SetLanguageSource([] { return TLocalization::GetCurrentLanguage(); });
  AssignProductInfo("Norvane", "", false, "NRV", 0);
  TLocalUNCPaths::InstallPathConventionConverter();
  // Opening the registry removes what a crashed earlier run left behind.
  TTemporaryFiles::Registry();

  std::puts("Norvane: the main window is not built yet; the libraries and their tests are "
            "(run 'make test').");
  TTemporaryFiles::Finalize();
  return 0;
}
