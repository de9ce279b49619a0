#pragma once
// A file replaced as one step, as QSaveFile replaces it (a temporary beside
// the final target, links written through, renamed over the target on
// commit), but with every sync checked: QSaveFile::commit ignores the
// result of its sync, and a sync through another descriptor later need not
// report an error the system reported once.  Here the data reaches the
// disk through the descriptor that wrote it, and the rename through a sync
// of the folder; a failure of either fails the commit with the system's
// reason.
#include <QIODevice>
#include <QString>

namespace wq {

// The file a write to path ends in: the final target of a chain of links,
// else path itself.
QString finalTarget(const QString& path);

// A name beside target, not yet taken as a rule, for a file of the kind
// ("part", "old"): a dot, the target's name, a dot, the kind and eight
// random hexadecimal digits.
QString temporaryNameBeside(const QString& target, const char* kind);

class SaveFile : public QIODevice {
 public:
  explicit SaveFile(const QString& name);
  ~SaveFile() override;
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;

  // For writing only (Unbuffered is implied: each write reaches the
  // system at once).  A target that exists keeps its permissions.
  bool open(OpenMode mode) override;
  bool isSequential() const override { return true; }
  // The same as cancelWriting: only commit puts the file in place.
  void close() override;

  // Puts the data on the disk, then the file in the target's place, then
  // the rename on the disk.  False when a write, the sync, the close or the
  // rename failed: the target is then as it was.  Also false when only the
  // folder's sync failed: the new file then stands, not surely on the disk.
  bool commit();
  // Drops what was written; the target stays as it was.
  void cancelWriting();
  // The system's reason (an errno value) of the first failure; 0 when
  // none.
  int systemError() const { return m_error; }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override;

 private:
  void fail(int error);
  void discard();

  QString m_name;
  QByteArray m_target;  // the final target of the name's links
  QByteArray m_temporary;  // the temporary's name; empty while it has none
  int m_fd = -1;
  int m_error = 0;
};

}  // namespace wq
