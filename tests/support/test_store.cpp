/*
 * Gives each store test its own temporary folder: SetUp() loads the test configuration before it
 * opens the store there, and TearDown() resets the shared LocalDatabase instance for the next
 * test.
 */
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
    // A failed ASSERT leaves SetUp() at once, before a store is opened on an invalid path.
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

QString StoreTest::tablesSnapshot(const QStringList &tables)
{
    QString text;
    for (const QString &table : tables) {
        // A row of table t holding 1 and "a" becomes "t:1|a".
        for (const Row &row : sql().query(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
            QStringList values;
            for (const QVariant &value : row.values())
                values.append(value.isValid() ? value.toString() : QStringLiteral("<null>"));
            text += table + QLatin1Char(':') + values.join(QLatin1Char('|')) + QLatin1Char('\n');
        }
    }
    return text;
}
