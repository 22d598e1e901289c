#include "data/passwords.h"

#include <QCryptographicHash>
#include <QUuid>

namespace passwords {

QString newSalt()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-'));
}

QString digest(const QString &salt, const QString &password)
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
    return constantTimeEquals(digest(salt, password), storedDigest.toLower());
}

} // namespace passwords
