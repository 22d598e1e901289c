// The digests /files/status answers: a file asked about again is not hashed
// again while its size, modification time and inode stay; a file replaced or
// rewritten in place is; clients asking about one file at once share one
// hashing; a digest kept on the file outlives the cache.

#include "sync/files/file_digest_cache.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

TEST(FileDigestCacheTest, AFileIsHashedAgainOnlyWhenItChanged)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("foto.jpg"));
    writeFile(path, QByteArray(256 * 1024, 'a'));
    FileDigestCache cache;
    EXPECT_EQ(cache.sha256(path), sha256(QByteArray(256 * 1024, 'a')));
    EXPECT_EQ(cache.sha256(path), sha256(QByteArray(256 * 1024, 'a')));
    EXPECT_EQ(cache.hashings(), 1u);

    // Rewritten in place with the same size (its time set apart from the
    // first one's, as a later write has), then replaced by a renamed file.
    writeFile(path, QByteArray(256 * 1024, 'b'));
    const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), later), 0);
    EXPECT_EQ(cache.sha256(path), sha256(QByteArray(256 * 1024, 'b')));
    const QString fresh = dir.filePath(QStringLiteral("nuevo.tmp"));
    writeFile(fresh, QByteArray(256 * 1024, 'c'));
    ASSERT_EQ(::utimes(QFile::encodeName(fresh).constData(), later), 0);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(fresh, path));
    EXPECT_EQ(cache.sha256(path), sha256(QByteArray(256 * 1024, 'c')));
    EXPECT_EQ(cache.hashings(), 3u);

    // A file that is gone is answered empty, never an old digest.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(cache.sha256(path).isEmpty());
}

TEST(FileDigestCacheTest, ClientsAskingAboutOneFileAtOnceShareOneHashing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("video.mp4"));
    writeFile(path, QByteArray(32 * 1024 * 1024, 'v'));
    FileDigestCache cache;
    QThreadPool pool;
    pool.setMaxThreadCount(16);
    QList<QFuture<QString>> asked;
    for (int i = 0; i < 16; ++i)
        asked.append(QtConcurrent::run(&pool, [&cache, &path] { return cache.sha256(path); }));
    const QString expected = sha256(QByteArray(32 * 1024 * 1024, 'v'));
    for (QFuture<QString> &answer : asked)
        EXPECT_EQ(answer.result(), expected);
    EXPECT_EQ(cache.hashings(), 1u);
}

TEST(FileDigestCacheTest, ADigestKeptOnceOutlivesTheCacheWhileTheFileStays)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("subido.bin"));
    const QByteArray bytes(128 * 1024, 's');
    writeFile(path, bytes);
    {
        // Taken as the file arrived: nothing is hashed.
        FileDigestCache received;
        received.remember(path, sha256(bytes), FileDigestCache::inodeOf(path));
        EXPECT_EQ(received.sha256(path), sha256(bytes));
        EXPECT_EQ(received.hashings(), 0u);
    }
    // A cache made later (a new run) finds it on the file.
    FileDigestCache later;
    EXPECT_EQ(later.sha256(path), sha256(bytes));
    EXPECT_EQ(later.hashings(), 0u);

    // Rewritten in place, the file is hashed again, once, even by a new cache.
    writeFile(path, QByteArray(128 * 1024, 't'));
    const timeval older[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), older), 0);
    EXPECT_EQ(later.sha256(path), sha256(QByteArray(128 * 1024, 't')));
    EXPECT_EQ(later.hashings(), 1u);
    FileDigestCache third;
    EXPECT_EQ(third.sha256(path), sha256(QByteArray(128 * 1024, 't')));
    EXPECT_EQ(third.hashings(), 0u);

    // A digest for a file that was since replaced by another is not kept.
    const QString other = dir.filePath(QStringLiteral("otro.bin"));
    writeFile(other, QByteArray(64 * 1024, 'o'));
    FileDigestCache replaced;
    replaced.remember(other, sha256(QByteArray(64 * 1024, 'x')), FileDigestCache::inodeOf(path));
    EXPECT_EQ(replaced.sha256(other), sha256(QByteArray(64 * 1024, 'o')));
    EXPECT_EQ(replaced.hashings(), 1u);
}
