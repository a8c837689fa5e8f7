// Texts that the controls of this library set themselves, kept the way the
// form base translates its children: the English original beside the text
// shown, so a form that translates again (after a language change) finds the
// original and not a translation. GUI thread only.
#pragma once

#include "foundation/Exceptions.h"
#include "services/Localization.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <string>
#include <string_view>

namespace norvane::detail {

inline QString ToQ(std::string_view pText) {
  return QString::fromUtf8(pText.data(), static_cast<qsizetype>(pText.size()));
}

/// Sets the text property pProperty ("text", "toolTip" ...) to the
/// translation of pEnglish and remembers both.
inline void SetTranslatedText(QObject& pObject, const char* pProperty, std::string_view pEnglish) {
  const QString source = ToQ(pEnglish);
  const QString shown = source.isEmpty() ? source : ToQ(Translate(pEnglish));
  pObject.setProperty((QByteArray("norvaneSource_") + pProperty).constData(), source);
  pObject.setProperty((QByteArray("norvaneShown_") + pProperty).constData(), shown);
  pObject.setProperty(pProperty, shown);
}

/// The English original of a text property set by SetTranslatedText (or by
/// the form's translation); for a text set otherwise, the original of what
/// is shown (which code may have set translated already).
inline std::string TranslationSource(const QObject& pObject, const char* pProperty) {
  const QString current = pObject.property(pProperty).toString();
  const QVariant shown = pObject.property((QByteArray("norvaneShown_") + pProperty).constData());
  const QVariant source = pObject.property((QByteArray("norvaneSource_") + pProperty).constData());
  if (shown.isValid() && source.isValid() && shown.toString() == current)
    return source.toString().toStdString();
  return TLocalization::OriginalText(current.toStdString());
}

/// A caption as it is shown: a single "&" marks the access key and is not
/// drawn, "&&" is one "&".
inline QString ShownCaption(const QString& pCaption) {
  QString shown;
  shown.reserve(pCaption.size());
  for (qsizetype i = 0; i < pCaption.size(); ++i) {
    if (pCaption[i] == QLatin1Char('&')) {
      if (i + 1 >= pCaption.size())
        continue;
      ++i;
    }
    shown += pCaption[i];
  }
  return shown;
}

/// Translates the property again from its original (after a language
/// change).
inline void ReTranslateText(QObject& pObject, const char* pProperty) {
  SetTranslatedText(pObject, pProperty, TranslationSource(pObject, pProperty));
}

} // namespace norvane::detail
