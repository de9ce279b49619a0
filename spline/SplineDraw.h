#pragma once
// Text labels of splines, shapes and airport items.
#include <QPainterPath>
#include <QString>

class QPainter;

// The outline of text as a label at the origin: starting at x = 3, baseline
// at y = size / 2, mirrored so that the text reads upright in a y-up frame.
// Empty unless flags have 0x8000 and lack 4 and 32, and the text is not empty.
QPainterPath labelPath(const QString& text, double size, int flags);
// Fills the label (white; red with flag 8; dark gray with flag 64) when the
// painter's x scale lies within [size / 24, size * 100 / 12], so that it keeps
// a readable size on screen; the painter's pen and brush stay as set here.
void drawLabel(QPainter* painter, const QString& text, int size, int flags);
