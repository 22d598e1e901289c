#include "data/instance_lock.h"

#include "data/folder_paths.h"

#include <QDir>
#include <QLockFile>

#include <map>
#include <mutex>

QString InstanceLock::alreadyOpenMessage()
{
    return QStringLiteral("VEKARO YA ESTÁ ABIERTO EN ESTE EQUIPO.");
}

InstanceLock::InstanceLock(const QString &dataDirectory)
    : m_directory(dataDirectory)
    , m_lock(std::make_unique<QLockFile>(QDir(dataDirectory).filePath(QStringLiteral("vekaro.lock"))))
{
    // Never stale by age: a program may run for weeks. A lock whose process
    // is gone is stale all the same and is taken over.
    m_lock->setStaleLockTime(0);
}

InstanceLock::~InstanceLock()
{
    m_lock.reset();
    for (auto folder = m_madeFolders.crbegin(); folder != m_madeFolders.crend(); ++folder)
        if (!QDir().rmdir(*folder))
            break;
}

bool InstanceLock::tryLock()
{
    if (m_lock->isLocked())
        return true;
    if (m_madeFolders.isEmpty()) {
        const QStringList missing = missingFolders(m_directory);
        if (QDir().mkpath(m_directory))
            m_madeFolders = missing;
    }
    return m_lock->tryLock(0);
}

bool InstanceLock::isLocked() const
{
    return m_lock->isLocked();
}

QString InstanceLock::filePath() const
{
    return QDir(m_directory).filePath(QStringLiteral("vekaro.lock"));
}

bool InstanceLock::holdForProcess(const QString &dataDirectory)
{
    // Held until the process ends; the lock file is removed as it does.
    static std::mutex guard;
    static std::map<QString, std::unique_ptr<InstanceLock>> held;
    const std::lock_guard<std::mutex> hold(guard);
    const QString key = QDir(dataDirectory).absolutePath();
    auto &lock = held[key];
    if (!lock)
        lock = std::make_unique<InstanceLock>(key);
    return lock->tryLock();
}
