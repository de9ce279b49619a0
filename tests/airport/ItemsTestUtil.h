#pragma once
// Shared by the tests of the airport items: a GUI application for text,
// blank images to paint into, and XML element helpers.
#include <QDomDocument>
#include <QDomElement>
#include <QGuiApplication>
#include <QImage>
#include <QRect>
#include <QString>

#include "GuiApp.h"

namespace items {

// Text needs the font database of a GUI application.
using airporttest::ensureGuiApp;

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
