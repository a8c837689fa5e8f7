// Qt's own texts in the program's language: the names of keys in shortcuts
// ("Ctrl", "Shift", "Space" ...) that QKeySequence's native text, menus and
// the key-sequence editor show. Qt takes them from its own catalogues,
// which a program that brings its own does not install; the program's
// catalogues hold them instead ("Strg+Umschalt+F" in German).
//
// GUI thread only.
#pragma once

namespace norvane {

/// Installs the translator of Qt's key names into the application, once
/// (later calls do nothing). Needs a QCoreApplication.
void InstallQtTextTranslations();

} // namespace norvane
