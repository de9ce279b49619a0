#pragma once
// The files that the airport's exports and its end-to-end tool wrote into a
// folder, each with its size and SHA-256, kept in the folder's hidden record
// ".wq_written".  A file counts as theirs only while it holds bytes so
// recorded: a file of the user's under the same name, or one the user has
// changed since, is never written over, and neither is a link, something
// other than a regular file or a write-protected file.
//
// New files are staged under temporary names and put in place together
// (wq::replaceTogether): every target of a set is checked before any is
// written.  While a set replaces its targets the record names both their
// old and their new bytes, so that a run killed half way still finds every
// file there its own.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

namespace wq {
namespace airport {

class WrittenFiles {
 public:
  // The record's file name.
  static const char* const kRecord;

  explicit WrittenFiles(const QString& folder);
  ~WrittenFiles();
  WrittenFiles(const WrittenFiles&) = delete;
  WrittenFiles& operator=(const WrittenFiles&) = delete;

  // Why the file of that plain name in the folder may not be written, or
  // why nothing may be written there (the record is not one of these files'
  // or cannot be kept); empty when nothing is there, or when it is a
  // regular, writable file that holds bytes recorded for it.
  QString refusalToWrite(const QString& name);

  // Stages the bytes as the new file of that name; false when no temporary
  // can be written beside it.
  bool stage(const QString& name, const QByteArray& bytes);
  // Takes a file already written under a temporary name in the folder as
  // the new file of that name; it is removed with the other temporaries.
  void stageFile(const QString& temporary, const QString& name);

  // Puts every staged file in place at once when each target may be
  // written, and records them; the first refusal or failure goes to error
  // (the target's path with the reason) and nothing is replaced then.
  // The temporaries are gone afterwards either way.
  bool commit(QString* error = nullptr);

 private:
  struct Entry {
    qint64 size = -1;
    QByteArray hash;  // SHA-256, hex
    bool operator==(const Entry& o) const { return size == o.size && hash == o.hash; }
  };
  QString path(const QString& name) const;
  bool saveRecord();
  void removeStaged();

  QString m_folder;
  QString m_refusal;  // why the record cannot be kept
  QHash<QString, QList<Entry>> m_entries;
  struct Staged {
    QString temporary;
    QString name;
    Entry entry;
  };
  QList<Staged> m_staged;
};

}  // namespace airport
}  // namespace wq
