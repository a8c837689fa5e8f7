/*
 * Keeps each QFileSystemModel in a static slot and sets its filter and root once, when it is
 * built.
 */
#include "shellui/detail/CompletionModels.h"

#include <QCoreApplication>
#include <QFileSystemModel>
#include <QPointer>

namespace norvane::shellui_detail {

QFileSystemModel* PathCompletionModel(bool pFoldersOnly) {
  // A QPointer turns null when its model is deleted with the application object, so no dangling
  // pointer is returned.
  static QPointer<QFileSystemModel> models[2];
  QPointer<QFileSystemModel>& model = models[pFoldersOnly ? 1 : 0];
  if (!model) {
    model = new QFileSystemModel(QCoreApplication::instance());
    QDir::Filters filter = QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives;
    if (!pFoldersOnly)
      filter |= QDir::Files;
    model->setFilter(filter);
    model->setRootPath(QString());
  }
  return model;
}

} // namespace norvane::shellui_detail
