// Qt's key names from the program's catalogues (see QtTexts.h).
#include "ui/QtTexts.h"

#include "services/Localization.h"

#include <QCoreApplication>
#include <QTranslator>
#include <cstring>

namespace norvane {

namespace {

/// The program's translation of one of Qt's key names, with the context
/// "key" (a key's name differs from the same word elsewhere: "Home" the
/// key is not the home folder). Empty for a name it does not hold.
std::string KeyName(const char* pName) {
  struct TKey {
    const char* Name;
    std::string (*Translated)();
  };
  static const TKey kKeys[] = {
      {"Ctrl", [] { return TLocalization::TranslateText("Ctrl", "key"); }},
      {"Shift", [] { return TLocalization::TranslateText("Shift", "key"); }},
      {"Alt", [] { return TLocalization::TranslateText("Alt", "key"); }},
      {"Meta", [] { return TLocalization::TranslateText("Meta", "key"); }},
      {"Space", [] { return TLocalization::TranslateText("Space", "key"); }},
      {"Ins", [] { return TLocalization::TranslateText("Ins", "key"); }},
      {"Del", [] { return TLocalization::TranslateText("Del", "key"); }},
      {"Home", [] { return TLocalization::TranslateText("Home", "key"); }},
      {"End", [] { return TLocalization::TranslateText("End", "key"); }},
      {"Esc", [] { return TLocalization::TranslateText("Esc", "key"); }},
  };
  for (const TKey& key : kKeys)
    if (std::strcmp(key.Name, pName) == 0)
      return key.Translated();
  return {};
}

/// Answers Qt's requests for its shortcut texts; every other text is left
/// to Qt (an empty answer).
class TQtTextTranslator : public QTranslator {
public:
  using QTranslator::QTranslator;
  bool isEmpty() const override { return false; }
  QString translate(const char* pContext, const char* pSourceText, const char*, int) const override {
    if (!pContext || !pSourceText || std::strcmp(pContext, "QShortcut") != 0)
      return {};
    const std::string translated = KeyName(pSourceText);
    if (translated.empty() || translated == pSourceText)
      return {};
    return QString::fromStdString(translated);
  }
};

} // namespace

void InstallQtTextTranslations() {
  static bool installed = false;
  QCoreApplication* application = QCoreApplication::instance();
  if (installed || !application)
    return;
  installed = true;
  QCoreApplication::installTranslator(new TQtTextTranslator(application));
}

} // namespace norvane
