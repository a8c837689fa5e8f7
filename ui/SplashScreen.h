// The splash screen: the about form, shortened, without its close buttons
// and with "Loading...", shown while the program starts and freed when the
// first form of the program is shown (the form base asks for that). No
// splash with "NOGUI", "NOSPLASH" or "INSTALLCERTIFICATE" on the command
// line, or without a window system.
//
// GUI thread only.
#pragma once

#include "ui/About.h"

#include <string>
#include <vector>

namespace norvane {

/// The splash form: the about form 350 pixels high (at 96 dpi), without a
/// taskbar button.
class TSplashAboutForm : public TVellAboutForm {
  Q_OBJECT

public:
  explicit TSplashAboutForm(QWidget* pParent = nullptr);
  /// Hides the about label, the close buttons and the links but the web
  /// site's; "Loading..." below the version.
  void ArrangeControls() override;
};

/// Class operations over the one splash form of the process.
class TSplashScreen {
public:
  TSplashScreen() = delete;

  /// Whether these program arguments (without the program) keep the splash
  /// away: "NOGUI", "NOSPLASH" or "INSTALLCERTIFICATE" as a switch.
  static bool Suppressed(const std::vector<std::string>& pArguments);
  /// Makes the splash form (unless suppressed).
  static void InitSplashScreen();
  static void InitSplashScreen(const std::vector<std::string>& pArguments);
  /// Makes it when needed, brings it to the front, shows and paints it.
  static void Show();
  static void Show(const std::vector<std::string>& pArguments);
  /// pDelayMs 0: freed at once; below 0: freed at once after its window
  /// leaves the taskbar; above 0: freed that many milliseconds later on the
  /// GUI thread. Nothing without a splash form.
  static void Hide(int pDelayMs);
  /// The splash form, nullptr when there is none.
  static TSplashAboutForm* Form();
};

} // namespace norvane
