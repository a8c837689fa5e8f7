// The program's entry point. The main window does not exist yet, so the
// program says so and ends successfully.
#include <cstdio>

int main() {
  std::puts("Norvane: the main window is not built yet; the libraries and their tests are "
            "(run 'make test').");
  return 0;
}
