#include "support/test_store.h"

#include "data/installation_config.h"

#include <QDir>

void useTestInstallationConfig()
{
    InstallationConfig::setCurrent(InstallationConfig::load(fixturePath(QStringLiteral("installation.ini"))));
}

QString fixturePath(const QString &name)
{
    return QDir(QStringLiteral(VEKARO_SOURCE_DIR "/tests/fixtures")).filePath(name);
}

void StoreTest::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    useTestInstallationConfig();
    LocalDatabase::openForTesting(m_dir.path());
}

void StoreTest::TearDown()
{
    LocalDatabase::resetForTesting();
}

void StoreTest::reopen()
{
    LocalDatabase::openForTesting(m_dir.path());
}
