#pragma once
// Files for the tests to read and to make: whole files as bytes, a pipe in
// place of a file, a limit on how large a file may grow.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace wqtest {

// The file's bytes; empty when it cannot be read.
inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file with the bytes; false when they are not all written.
[[nodiscard]] inline bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// A named pipe in place of the file: a reader that opens it unasked waits
// for a writer that never comes.
[[nodiscard]] inline bool makePipe(const QString& path) {
  QFile::remove(path);
  return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Lets the tests make writes fail as any user: while the limit holds, a file
// cannot grow past the given size (the signal that would end the process is
// ignored, so the write reports the failure).  A child started meanwhile
// inherits both.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  void (*signal_)(int);
  rlimit old_{};
};

}  // namespace wqtest
