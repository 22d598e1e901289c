#include "host_services.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QStandardPaths>

#include <stdexcept>

#ifdef VEKARO_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace {
const QString kService = QStringLiteral("vekaro");

#ifdef VEKARO_HAVE_KEYCHAIN
// Runs a keychain job to completion; returns its error (NoError on success).
QKeychain::Error runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return job.error();
}
#endif
} // namespace

std::optional<QString> KeychainSecureStorage::read(const QString &key)
{
#ifdef VEKARO_HAVE_KEYCHAIN
    QKeychain::ReadPasswordJob job(kService);
    job.setKey(key);
    const QKeychain::Error error = runJob(job);
    if (error == QKeychain::EntryNotFound)
        return std::nullopt;
    if (error != QKeychain::NoError)
        throw std::runtime_error(job.errorString().toStdString());
    return job.textData();
#else
    Q_UNUSED(key);
    return std::nullopt;
#endif
}

void KeychainSecureStorage::write(const QString &key, const QString &value)
{
#ifdef VEKARO_HAVE_KEYCHAIN
    QKeychain::WritePasswordJob job(kService);
    job.setKey(key);
    job.setTextData(value);
    if (runJob(job) != QKeychain::NoError)
        throw std::runtime_error(job.errorString().toStdString());
#else
    Q_UNUSED(key);
    Q_UNUSED(value);
#endif
}

void KeychainSecureStorage::remove(const QString &key)
{
#ifdef VEKARO_HAVE_KEYCHAIN
    QKeychain::DeletePasswordJob job(kService);
    job.setKey(key);
    const QKeychain::Error error = runJob(job);
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw std::runtime_error(job.errorString().toStdString());
#else
    Q_UNUSED(key);
#endif
}

namespace {
QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}
} // namespace

QString DialogFileSelector::openFile(const QString &title, const QStringList &filters)
{
    return QFileDialog::getOpenFileName(nullptr, title, documentsFolder(), filters.join(QStringLiteral(";;")));
}

QStringList DialogFileSelector::openFiles(const QString &title, const QStringList &filters)
{
    return QFileDialog::getOpenFileNames(nullptr, title, documentsFolder(), filters.join(QStringLiteral(";;")));
}

QString DialogFileSelector::saveFile(const QString &title, const QString &suggestedName,
                                     const QStringList &filters)
{
    const QString start = suggestedName.isEmpty() ? documentsFolder()
                                                  : documentsFolder() + QLatin1Char('/') + suggestedName;
    return QFileDialog::getSaveFileName(nullptr, title, start, filters.join(QStringLiteral(";;")));
}

namespace {

// What is used when the system keeps no secrets for the program, said once.
const char *kMemoryNote = "el inicio de sesión recordado se guarda solo en memoria mientras el "
                          "programa esté abierto.";

// Started without a screen: the master's service, serve-master without its
// window, or a start from a script. Nobody signs in here.
bool headless()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Whether this session can have a system keychain: a desktop session with a
// message bus. A master serving without a screen, or a session without a
// bus, has none, and trying it only ends in an unexplained failure.
bool keychainExpected()
{
    if (headless())
        return false;
#if defined(Q_OS_LINUX)
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
#endif
    return true;
}

// The keychain when the desktop offers one; when there is none or it fails
// (no keychain service in this session) the entries are kept in memory for
// the rest of the process, so a missing keychain costs only the remembered
// sign-in, never the start-up.
class FallbackSecureStorage : public SecureStorage
{
public:
    std::optional<QString> read(const QString &key) override
    {
        return attempt([&](SecureStorage &s) { return s.read(key); });
    }
    void write(const QString &key, const QString &value) override
    {
        attempt([&](SecureStorage &s) {
            s.write(key, value);
            return 0;
        });
    }
    void remove(const QString &key) override
    {
        attempt([&](SecureStorage &s) {
            s.remove(key);
            return 0;
        });
    }
    // Known once the keychain has been tried (the sign-in page reads the
    // remembered device first thing).
    bool keepsEntriesAcrossStarts() const override { return !m_failed; }

private:
    template<typename F>
    auto attempt(F &&operation) -> decltype(operation(std::declval<SecureStorage &>()))
    {
        if (!m_tried) {
            m_tried = true;
            if (!keychainExpected()) {
                m_failed = true;
                // Said only where someone signs in: in a service's journal it
                // means nothing.
                if (!headless())
                    qInfo("Sin llavero del sistema en esta sesión: %s", kMemoryNote);
            }
        }
        if (!m_failed) {
            try {
                return operation(m_keychain);
            } catch (const std::exception &error) {
                m_failed = true;
                // The keychain's own text says nothing when it only knows
                // that it failed.
                const QString reason = QString::fromUtf8(error.what()).trimmed();
                if (reason.isEmpty() || reason.compare(QLatin1String("Unknown error"),
                                                       Qt::CaseInsensitive) == 0)
                    qWarning("El llavero del sistema no respondió: %s", kMemoryNote);
                else
                    qWarning("El llavero del sistema no respondió (%s): %s",
                             qUtf8Printable(reason), kMemoryNote);
            }
        }
        return operation(m_memory);
    }

    KeychainSecureStorage m_keychain;
    InMemorySecureStorage m_memory;
    bool m_tried = false;
    bool m_failed = false;
};
} // namespace

void registerHostServices()
{
    platform::registerFileSelector(std::make_unique<DialogFileSelector>());
#ifdef VEKARO_HAVE_KEYCHAIN
    platform::registerSecureStorage(std::make_unique<FallbackSecureStorage>());
#endif
    platform::registerPermissionHandler(std::make_unique<GrantingPermissionHandler>());
}
