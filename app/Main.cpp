// The program's entry point. The main window does not exist yet, so the
// program wires its diagnostics, says what it cannot do yet and ends
// successfully.
#include "foundation/Exceptions.h"
#include "services/MessageManager.h"

#include <cstdio>

int main() {
  norvane::InstallMessageSink();
  norvane::TProcessState::SetApplicationTitle("Norvane");
  std::puts("Norvane: the main window is not built yet; the libraries and their tests are "
            "(run 'make test').");
  return 0;
}
