#pragma once
// Shared by the tests of the airport items: a GUI application for text,
// blank images to paint into, and XML element helpers.
#include <QDomDocument>
#include <QDomElement>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QString>

namespace items {

// Text needs the font database of a GUI application.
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

inline QImage blank(int w = 200, int h = 200) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(Qt::black);
    return img;
}

inline int litPixels(const QImage& img, const QRect& r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.valid(x, y) && (img.pixel(x, y) & 0xffffff) != 0) ++n;
    return n;
}

// The first element of the text, parsed.
inline QDomElement parseElement(QDomDocument& doc, const QString& text) {
    doc.setContent(text);
    return doc.documentElement();
}

}  // namespace items
