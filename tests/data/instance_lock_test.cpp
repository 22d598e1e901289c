// One running program per data folder: the lock taken before the store opens.

#include "data/instance_lock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>

TEST(InstanceLock, ASecondStartOnTheSameFolderIsRefusedWithoutTouchingIt)
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("Vekaro"));
    {
        InstanceLock first(folder);
        ASSERT_TRUE(first.tryLock());
        EXPECT_TRUE(QFileInfo::exists(first.filePath()));

        // Another program on the same folder: refused while the first runs,
        // and the store's file is not created.
        EXPECT_FALSE(InstanceLock::holdForProcess(folder));
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("vekaro.db"))));
        EXPECT_EQ(InstanceLock::alreadyOpenMessage(),
                  QStringLiteral("VEKARO YA ESTÁ ABIERTO EN ESTE EQUIPO."));

        // Another folder is free.
        EXPECT_TRUE(InstanceLock(dir.path()).tryLock());
    }
    // Once the first ends, the folder is free again and stays held by this
    // process, however often it asks.
    EXPECT_TRUE(InstanceLock::holdForProcess(folder));
    EXPECT_TRUE(InstanceLock::holdForProcess(folder));
    InstanceLock later(folder);
    EXPECT_FALSE(later.tryLock());
}

TEST(InstanceLock, ALockLeftByAProgramThatIsGoneIsTakenOver)
{
    QTemporaryDir dir;
    InstanceLock probe(dir.path());
    // The lock file of a process that no longer runs (pid, name, host).
    QFile file(probe.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("999999999\nvekaro\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    file.close();
    EXPECT_TRUE(probe.tryLock());
}

// A start that ends before writing anything (a cancelled first start) leaves
// no empty folders of its own; folders holding files, and folders that were
// there before, stay.
TEST(InstanceLock, FoldersItMadeGoWhenTheyAreLeftEmpty)
{
    QTemporaryDir dir;
    const QString documents = QDir(dir.path()).filePath(QStringLiteral("Documents"));
    const QString folder = QDir(documents).filePath(QStringLiteral("Vekaro"));
    {
        InstanceLock lock(folder);
        ASSERT_TRUE(lock.tryLock());
        EXPECT_TRUE(QFileInfo::exists(lock.filePath()));
    }
    EXPECT_FALSE(QFileInfo::exists(documents));
    EXPECT_TRUE(QFileInfo::exists(dir.path()));

    {
        InstanceLock lock(folder);
        ASSERT_TRUE(lock.tryLock());
        QFile store(QDir(folder).filePath(QStringLiteral("vekaro.db")));
        ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("vekaro.db"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("vekaro.lock"))));

    QDir(folder).removeRecursively();
    {
        InstanceLock lock(folder);
        ASSERT_TRUE(lock.tryLock());
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(documents));
}
