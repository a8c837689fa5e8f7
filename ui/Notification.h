// Toasts: tells the user that something finished, as a desktop notification
// (org.freedesktop.Notifications on the session bus) with a title and a text,
// and falls back to the plain system beep when toasts are switched off in the
// settings, when the program is in the foreground anyway (on request), or
// when no notification service answers. Clicking a toast brings the main
// window to the front.
//
// Notify may be called from any thread; the work happens on the GUI thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace norvane {

class TVELLNotification : public QObject {
  Q_OBJECT

public:
  /// The singleton, made on first use. GUI thread.
  static TVELLNotification& GetInstance();

  /// Nothing when the settings switch notifications off. From another
  /// thread the call is queued to the GUI thread (as one that shows only in
  /// the background) and returns at once. With pOnlyIfInBackground while a
  /// window of the program is active, or when the toast cannot be
  /// presented, only the beep (with pSoundEnabled).
  static void Notify(std::string_view pTitle, std::string_view pMessage, bool pSoundEnabled,
                     bool pOnlyIfInBackground);

  /// Replaces the beep (tests count it); empty: the application's beep.
  static void SetBeepHandler(std::function<void()> pBeep);
  /// After a notification was presented: the service's id. For tests and
  /// the status bar.
  std::function<void(uint32_t pId)> OnPresented;

  ~TVELLNotification() override;

protected:
  /// The user clicked a toast: the main form comes to the front.
  virtual void Activated();

private Q_SLOTS:
  void ActionInvoked(uint pId, const QString& pActionKey);

private:
  TVELLNotification();
  void Present(const std::string& pTitle, const std::string& pMessage, bool pSoundEnabled);
  static void Beep(bool pSoundEnabled);
  // The last id per notification name, so that a toast of the same name
  // replaces the earlier one. GUI thread only.
  std::map<std::string, uint32_t> fIds;
  QString fConnectedBus; // The bus whose ActionInvoked is connected.
};

} // namespace norvane
