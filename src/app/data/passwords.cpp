#include "data/passwords.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QUuid>

#include <atomic>

namespace passwords {

namespace {

const QString kPrefix = QStringLiteral("pbkdf2-sha256$");
// About 100 ms on the machines this runs on; the initial passwords are the
// workers' identity numbers, which travel in the same row, so their cost only
// has to keep imports of thousands of workers quick.
constexpr int kChosenIterations = 60000;
constexpr int kInitialIterations = 32;
// A digest that claims more than this is not ours: refusing it keeps a row
// from a peer from making one sign-in cost minutes.
constexpr int kMaxIterations = 5000000;

std::atomic<int> chosenIterations{kChosenIterations};
std::atomic<int> initialIterations{kInitialIterations};

struct Parsed
{
    int iterations = 0;
    QString hex;
};

// "pbkdf2-sha256$<iterations>$<64 hex>", or nothing.
bool parse(const QString &stored, Parsed &out)
{
    if (!stored.startsWith(kPrefix))
        return false;
    const QStringView rest = QStringView(stored).mid(kPrefix.size());
    const qsizetype dollar = rest.indexOf(QLatin1Char('$'));
    if (dollar <= 0)
        return false;
    bool ok = false;
    const int count = rest.left(dollar).toInt(&ok);
    if (!ok || count < 1 || count > kMaxIterations)
        return false;
    const QString hex = rest.mid(dollar + 1).toString().toLower();
    if (hex.size() != 64)
        return false;
    for (const QChar c : hex) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    out.iterations = count;
    out.hex = hex;
    return true;
}

QString derive(const QString &salt, const QString &password, int count)
{
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt.toUtf8(), count, 32);
    return QString::fromLatin1(key.toHex());
}

} // namespace

QString newSalt()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-'));
}

int iterations(Cost cost)
{
    return cost == Cost::Chosen ? chosenIterations.load() : initialIterations.load();
}

void setIterations(Cost cost, int count)
{
    const int bounded = qBound(1, count, kMaxIterations);
    if (cost == Cost::Chosen)
        chosenIterations.store(bounded);
    else
        initialIterations.store(bounded);
}

QString hash(const QString &salt, const QString &password, Cost cost)
{
    const int count = iterations(cost);
    return kPrefix + QString::number(count) + QLatin1Char('$') + derive(salt, password, count);
}

QString legacyDigest(const QString &salt, const QString &password)
{
    const QByteArray input = (salt + QStringLiteral("::") + password).toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    unsigned char difference = x.size() == y.size() ? 0 : 1;
    const qsizetype n = qMax(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char cx = i < x.size() ? uchar(x.at(i)) : 0;
        const unsigned char cy = i < y.size() ? uchar(y.at(i)) : 0;
        difference |= cx ^ cy;
    }
    return difference == 0;
}

bool matches(const QString &salt, const QString &password, const QString &storedDigest)
{
    if (salt.isEmpty() || storedDigest.isEmpty())
        return false;
    Parsed parsed;
    if (parse(storedDigest, parsed))
        return constantTimeEquals(derive(salt, password, parsed.iterations), parsed.hex);
    if (storedDigest.startsWith(kPrefix))
        return false;
    return constantTimeEquals(legacyDigest(salt, password), storedDigest.toLower());
}

bool needsUpgrade(const QString &storedDigest, Cost cost)
{
    Parsed parsed;
    if (!parse(storedDigest, parsed))
        return true;
    return parsed.iterations < iterations(cost);
}

bool writtenByProgram(const QString &digest)
{
    Parsed parsed;
    if (!parse(digest, parsed))
        return false;
    auto within = [&](int cost) {
        return parsed.iterations >= cost && qint64(parsed.iterations) <= qint64(cost) * kPeerCostMargin;
    };
    // Both the costs of this build and the program's own: tests lower the
    // chosen cost of their process, a master started apart keeps the delivered one.
    return within(iterations(Cost::Chosen)) || within(iterations(Cost::Initial)) ||
           within(kChosenIterations) || within(kInitialIterations);
}

} // namespace passwords
