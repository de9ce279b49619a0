#pragma once
// A named pipe with a writer that holds it open and never writes: a reader
// that opens it and reads waits for good.  A reader that opens only
// regular files refuses it at once; one that does not is caught by a
// watchdog, which fails the case and lets go of the pipes (the reader then
// reads their end and returns) instead of hanging the test run.  A pipe
// without a writer would not tell the two apart: the read ends at once.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wqtest {

class HeldPipe {
 public:
  // Opened for reading and writing, so that the writer is there before any
  // reader comes, without waiting for one.
  explicit HeldPipe(const QString& path) {
    QFile::remove(path);
    const QByteArray name = QFile::encodeName(path);
    if (mkfifo(name.constData(), 0600) == 0) m_fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~HeldPipe() { release(); }
  HeldPipe(const HeldPipe&) = delete;
  HeldPipe& operator=(const HeldPipe&) = delete;

  bool held() const { return m_fd >= 0; }
  // The writer goes: a reader waiting on the pipe reads its end.
  void release() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

// What a read gave while the pipes were held: whether it returned before the
// watchdog's time, and its result.
struct HeldRead {
  bool returned = false;
  bool result = false;
};

// Runs read on a thread of its own while the pipes are held.  When it has
// not returned within the seconds given (a reader waiting on a pipe), the
// pipes are let go so that it can return, and the read counts as not
// returned; one that still does not return ends the test run.
inline HeldRead readWhileHeld(const std::vector<HeldPipe*>& pipes, const std::function<bool()>& read,
                              unsigned seconds = 60) {
  HeldRead out;
  std::future<bool> done = std::async(std::launch::async, read);
  out.returned = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
  if (!out.returned) {
    for (HeldPipe* p : pipes) p->release();
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
      std::fprintf(stderr, "a read still waits on a pipe after its writers went\n");
      std::abort();
    }
  }
  out.result = done.get();
  return out;
}

// The read in a fresh folder that prepare fills, with a held pipe put in
// place of the name: empty when it returned at once and refused (gave
// true), else what went wrong.
inline std::string refusesAtOnce(const std::function<void(const QDir&)>& prepare, const QString& pipeName,
                                 const std::function<bool(const QDir&)>& refuses) {
  QTemporaryDir tmp;
  const QDir dir(tmp.path());
  prepare(dir);
  HeldPipe pipe(dir.filePath(pipeName));
  if (!pipe.held()) return "no pipe could be made";
  const HeldRead read = readWhileHeld({&pipe}, [&] { return refuses(dir); });
  if (!read.returned) return "the read waited on the pipe";
  return read.result ? "" : "the read did not refuse the pipe";
}

}  // namespace wqtest
