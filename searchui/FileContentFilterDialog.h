#pragma once
// The "Edit File Extensions For Content Search" dialog: the extensions whose
// files a content search reads when the search names no file type, in a
// pattern list editor. Each extension is checked and brought to its normal
// form ("txt" -> "*.txt") as it enters the list; "Reset to default" offers
// the program's list again; "OK" stores every extension of the list, one an
// element, whatever its check mark.
//
// GUI thread only.
#include "foundation/Exceptions.h"

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace norvane {

class TVellPatternManager;

class TFileContentFilterForm : public QDialog {
  Q_OBJECT
public:
  static constexpr int cHelpContext = 40;
  static constexpr std::string_view cDescription =
      TranslateNoop("When searching for file content, only files with the following file "
                    "extensions  are searched, as long as no explicit file type is specified in "
                    "the search.");

  /// pRead and pWrite: the stored extensions (the settings'
  /// FileContentIncludes: elements of one or more ";"-separated masks).
  TFileContentFilterForm(QWidget* pOwner, std::function<std::vector<std::string>()> pRead,
                         std::function<void(std::vector<std::string>)> pWrite);

  /// Shows the stored extensions (done on every showing).
  void LoadExtensions();
  /// "Reset to default": after the question, the program's list (not yet
  /// stored); false when the user declined.
  bool ResetToDefault();
  /// "OK": every extension of the list becomes one stored element.
  void Apply();
  /// The extensions as listed.
  std::vector<std::string> Extensions() const;

  TVellPatternManager* PatternManager() const { return fPatterns; }
  QLabel* DescriptionLabel() const { return fDescription; }
  QPushButton* DefaultButton() const { return fDefaults; }

  /// Asks an OK / Cancel question; default: a message dialog.
  std::function<bool(const std::string& pTitle, const std::string& pText)> OnConfirm;
  /// Shows an error message; default: a message dialog.
  std::function<void(const std::string& pMessage)> OnMessage;
  /// What Help and F1 open; default: the program's help.
  std::function<void(int pHelpContext)> ShowHelp;

  void done(int pResult) override;

protected:
  void showEvent(QShowEvent* pEvent) override;
  bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
  void AssignGroups(const std::vector<std::string>& pGroups);

  std::function<std::vector<std::string>()> fRead;
  std::function<void(std::vector<std::string>)> fWrite;
  QLabel* fDescription = nullptr;
  TVellPatternManager* fPatterns = nullptr;
  QPushButton* fDefaults = nullptr;
};

} // namespace norvane
