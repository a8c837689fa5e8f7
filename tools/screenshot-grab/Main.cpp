// norvane-grab WINDOW-ID OUTPUT.png: writes the picture of one X11 window of
// the running display as PNG. tools/screenshot runs it under Xvfb after the
// program it photographs has shown its window.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: norvane-grab WINDOW-ID OUTPUT.png\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication application(argc, argv);
  bool ok = false;
  const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok, 0);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!ok || !screen) {
    std::fprintf(stderr, "norvane-grab: no window id or no screen\n");
    return 2;
  }
  const QPixmap picture = screen->grabWindow(window);
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "norvane-grab: could not grab window %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
