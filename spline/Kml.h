#pragma once
// KML 2.2 export of shapes and import of KML coordinates, and the element
// helpers that the airport model's own KML files share.
#include <QColor>
#include <QDomDocument>
#include <QDomElement>
#include <QString>

// The KML colour text of c: "aabbggrr" in lower-case hexadecimal.
QString kmlColor(const QColor& c);
// A new element named tag whose only child is a text node holding text; not
// yet attached.
QDomElement createTextElement(QDomDocument doc, QString tag, QString text);
// A "Style" element with the given id, line colour and polygon colour; not
// yet attached.
QDomElement createKmlStyle(QDomDocument doc, const QString& id, const QColor& lineColor,
                           const QColor& polyColor);
