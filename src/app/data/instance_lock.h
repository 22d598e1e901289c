#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// One running program per data folder. Two programs on one store would each
// count only their own commits, so the answers a master keeps and the edit
// guard of a client would read a stale view of the store.
//
// The lock is a file in the data folder, held while the program runs; a lock
// left by a program that ended without letting go (its process is gone) is
// taken over.
class InstanceLock
{
public:
    // What a second start says before it ends.
    static QString alreadyOpenMessage();

    explicit InstanceLock(const QString &dataDirectory);
    ~InstanceLock();
    InstanceLock(const InstanceLock &) = delete;
    InstanceLock &operator=(const InstanceLock &) = delete;

    // Takes the lock (creating the folder when needed); false while another
    // running program holds it. Waits for nothing. Folders it made are removed
    // again when the lock goes and they are empty (a first start that was
    // cancelled leaves no empty data folder behind).
    bool tryLock();
    bool isLocked() const;
    QString filePath() const;

    // Takes the lock of the data folder for the life of the process, before
    // the store opens; false when another running program holds it (the
    // caller then ends without touching the store). Taking it again in the
    // same process answers true.
    static bool holdForProcess(const QString &dataDirectory);

private:
    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QStringList m_madeFolders; // outermost first
};
