#pragma once
// Why the decoders under Qt's PNG and JPEG readers refuse a picture's
// header, in their own words: Qt's readers print them as warnings and
// tell only that they could not read.
#include <QByteArray>
#include <QString>

// The reason for a picture whose reader tells no size: libpng's or
// libjpeg's refusal of the head of the file (the first bytes, which hold
// the header), with the size the header tells and the limit it meets;
// else readerError, the reader's own.
QString decoderRefusal(const QByteArray& head, const QString& readerError);
