#pragma once
// Drawing tests that paint text (name labels) need the font database of a
// GUI application: this makes one, offscreen, the first time it is asked.
#include <QCoreApplication>
#include <QGuiApplication>

namespace airporttest {

inline bool ensureGuiApp() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  if (QCoreApplication::instance()) return false;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char arg0[] = "test_airport";
  static char* argv[] = {arg0, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return app != nullptr;
}

}  // namespace airporttest
