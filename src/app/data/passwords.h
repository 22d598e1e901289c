#pragma once

#include <QString>

// Salted SHA-256 password digests as stored in users.password_hash and carried
// by snapshots: lowercase hex SHA-256 of UTF-8 (salt + "::" + password).
namespace passwords {

// A new salt: a random UUID v4 without its dashes (32 lowercase hex characters).
QString newSalt();
QString digest(const QString &salt, const QString &password);
// Compares the digest of the password with the stored one in constant time.
bool matches(const QString &salt, const QString &password, const QString &storedDigest);
// Constant-time comparison of two texts.
bool constantTimeEquals(const QString &a, const QString &b);

} // namespace passwords
