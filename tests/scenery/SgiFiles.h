#pragma once
// SGI files made by hand for the codec's tests: headers, run-length
// tables and rows.
#include <QByteArray>
#include <QList>

#include <algorithm>

namespace sgifiles {

// Big-endian (or little-endian) header of 512 bytes.
inline QByteArray header(int storage, int bpc, int x, int y, int z, bool bigEndian = true) {
  QByteArray h(512, '\0');
  auto put16 = [&](int at, int v) {
    h[at + (bigEndian ? 0 : 1)] = char(v >> 8);
    h[at + (bigEndian ? 1 : 0)] = char(v & 0xFF);
  };
  put16(0, 474);
  h[bigEndian ? 2 : 3] = char(storage);
  h[bigEndian ? 3 : 2] = char(bpc);
  put16(4, 3);
  put16(6, x);
  put16(8, y);
  put16(10, z);
  return h;
}

inline void put32(QByteArray& b, quint32 v, bool bigEndian = true) {
  for (int i = 0; i < 4; ++i) b.append(char(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// A run-length file of one channel whose rows are the given packet strings.
inline QByteArray runLengthFile(int x, const QList<QByteArray>& rows, bool bigEndian = true) {
  QByteArray f = header(1, 1, x, rows.size(), 1, bigEndian);
  quint32 offset = 512 + 8 * rows.size();
  for (const QByteArray& r : rows) {
    put32(f, offset, bigEndian);
    offset += r.size();
  }
  for (const QByteArray& r : rows) put32(f, r.size(), bigEndian);
  for (const QByteArray& r : rows) f.append(r);
  return f;
}

// Runs of 127 pixels and fewer of value value over n pixels, ending in a
// zero count: 2 * ceil(n / 127) + 1 bytes.
inline QByteArray runs(int n, char value) {
  QByteArray row;
  for (int left = n; left > 0; left -= 127) row.append(char(std::min(left, 127))).append(value);
  return row.append('\0');
}

// A run-length file of x * y pixels and z channels whose y * z table
// entries all name the one stored row.
inline QByteArray sharedRowFile(int x, int y, int z, const QByteArray& row) {
  QByteArray f = header(1, 1, x, y, z);
  const int rows = y * z;
  for (int i = 0; i < rows; ++i) put32(f, quint32(512 + 8 * rows));
  for (int i = 0; i < rows; ++i) put32(f, quint32(row.size()));
  return f + row;
}

}  // namespace sgifiles
