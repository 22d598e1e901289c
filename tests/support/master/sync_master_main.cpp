// A master node for the end-to-end sync tests: opens a data folder in node mode
// SERVER and serves the sync protocol on 127.0.0.1. It prints "READY <port>"
// once listening and then takes one command per line on its standard input,
// answering each with one line:
//   exec <sql>       runs statements on the master's store        -> OK | ERR <message>
//   purge-all        purges all operational data as super admin   -> OK | ERR <message>
//   hold-merge       the next merge request stops this process (SIGSTOP) right
//                    after printing "MERGE-HELD"; SIGCONT lets it go on -> OK
//   die-on-merge     the next merge request ends this process at once -> OK
//   no-device-keys   answers from now on as a master of an older build that
//                    hands out no device keys -> OK
//   withhold <flags> answers from now on as a master of an older build that
//                    neither announces nor serves the abilities named by their
//                    /health flags, comma-separated (deviceKeyProtocol,
//                    changeSequenceProtocol, gzipRequestProtocol,
//                    chatChangesProtocol); every other one of them is offered.
//                    No flags: all offered -> OK | ERR <message>
//   body-memory <n>  lets all request bodies together hold n bytes in memory
//                    (past them bodies are spooled to disk) -> OK
//   quit             ends the process
//
// Usage: vekaro_test_master <data folder> <installation.ini> <port> <link code>
// With VEKARO_MASTER_WITHHOLD set to flags as "withhold" takes, the master
// answers as an older build from its start.

#include "data/auth_store.h"
#include "data/installation_config.h"
#include "data/local_database.h"
#include "sync/master/http_service.h"
#include "sync/master/local_sync_server.h"
#include "sync/merge/purge.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::cout << line.toStdString() << std::endl;
}

class HarnessServer : public LocalSyncServer
{
public:
    using LocalSyncServer::LocalSyncServer;

    std::atomic<bool> holdMergeFlag{false};
    std::atomic<bool> dieOnMergeFlag{false};

protected:
    // Runs on the service's thread once a request has arrived whole.
    void requestArrived(const QByteArray &, const QString &path) override
    {
        if (path != QLatin1String("/api/v1/merge") && path != QLatin1String("/api/v1/sync/changes"))
            return;
        if (dieOnMergeFlag)
            ::_exit(3);
        if (holdMergeFlag.exchange(false)) {
            say(QStringLiteral("MERGE-HELD"));
            std::raise(SIGSTOP);
        }
    }
};

// The abilities a master of a later build may leave out, by /health flag.
const QStringList kWithheldAbilities = {
    QStringLiteral("deviceKeyProtocol"), QStringLiteral("changeSequenceProtocol"),
    QStringLiteral("gzipRequestProtocol"), QStringLiteral("chatChangesProtocol"),
    QStringLiteral("changesIdentityProtocol")};

// Offers every ability but those named (comma-separated); an error for an
// unknown name, with nothing changed.
QString withhold(LocalSyncServer &server, const QString &names)
{
    const QStringList withheld = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &name : withheld) {
        if (!kWithheldAbilities.contains(name.trimmed()))
            return QStringLiteral("unknown ability ") + name.trimmed();
    }
    for (const QString &ability : kWithheldAbilities)
        server.setAbilityOffered(ability, true);
    for (const QString &name : withheld)
        server.setAbilityOffered(name.trimmed(), false);
    return QString();
}

QString run(HarnessServer &server, const QString &line)
{
    LocalDatabase &db = LocalDatabase::instance();
    try {
        if (line.startsWith(QLatin1String("exec "))) {
            db.db().exec(line.mid(5));
        } else if (line == QLatin1String("purge-all")) {
            db.auth().getActiveUserById(QStringLiteral("local-super-admin"), true);
            PurgeService(db).purgeAllOperationalData();
            db.setCurrentUser(std::nullopt);
        } else if (line == QLatin1String("hold-merge")) {
            server.holdMergeFlag = true;
        } else if (line == QLatin1String("die-on-merge")) {
            server.dieOnMergeFlag = true;
        } else if (line == QLatin1String("no-device-keys")) {
            server.setDeviceKeysOffered(false);
        } else if (line == QLatin1String("withhold") || line.startsWith(QLatin1String("withhold "))) {
            const QString failure = withhold(server, line.mid(8));
            if (!failure.isEmpty())
                return QStringLiteral("ERR ") + failure;
        } else if (line.startsWith(QLatin1String("body-memory "))) {
            bool ok = false;
            const qint64 bytes = line.mid(12).toLongLong(&ok);
            if (!ok || bytes < 0)
                return QStringLiteral("ERR invalid size");
            HttpBodyRoom room = HttpHeldBody::room();
            room.memoryBytes = bytes;
            HttpHeldBody::setRoom(room);
        } else if (line == QLatin1String("digest-reads")) {
            return QString::number(server.digestTableReadCount());
        } else if (line == QLatin1String("digest-kept")) {
            // The rows the copy check's digests hashed, and the bytes of the
            // row hashes they keep.
            return QString::number(server.digestRowHashCount()) + QLatin1Char(' ') +
                   QString::number(server.digestBytesKept());
        } else if (line == QLatin1String("quit")) {
            QCoreApplication::exit(0);
        } else {
            return QStringLiteral("ERR unknown command");
        }
        return QStringLiteral("OK");
    } catch (const std::exception &failure) {
        return QStringLiteral("ERR ") + QString::fromUtf8(failure.what()).simplified();
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the program: what it makes is its user's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::cerr << "usage: vekaro_test_master <data folder> <installation.ini> <port> <code>\n";
        return 2;
    }
    try {
        InstallationConfig::setCurrent(InstallationConfig::load(args.at(2)));
        LocalDatabase &db = LocalDatabase::openForTesting(args.at(1));
        db.writeSetting(QStringLiteral("pairing_code"), args.at(4));
        auto *server = new HarnessServer(LocalDatabase::instance());
        const QString failure = withhold(*server, qEnvironmentVariable("VEKARO_MASTER_WITHHOLD"));
        if (!failure.isEmpty()) {
            std::cerr << failure.toStdString() << std::endl;
            return 2;
        }
        server->start(QHostAddress::LocalHost, quint16(args.at(3).toUInt()));
        say(QStringLiteral("READY %1").arg(server->port()));

        auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
        auto *pending = new std::string;
        QObject::connect(input, &QSocketNotifier::activated, &app, [server, input, pending] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input->setEnabled(false);
                QCoreApplication::exit(0);
                return;
            }
            pending->append(buffer, size_t(n));
            std::string::size_type end;
            while ((end = pending->find('\n')) != std::string::npos) {
                const QString line = QString::fromStdString(pending->substr(0, end)).trimmed();
                pending->erase(0, end + 1);
                if (!line.isEmpty())
                    say(run(*server, line));
            }
        });
        return app.exec();
    } catch (const std::exception &failure) {
        std::cerr << failure.what() << std::endl;
        return 1;
    }
}
