#pragma once

#include <QString>

// Stored password digests (users.password_hash, the installation's super
// administrator digest), carried by snapshots. Two forms are read:
//  - "pbkdf2-sha256$<iterations>$<hex>": PBKDF2-HMAC-SHA256 of the UTF-8
//    password with the UTF-8 salt, 32 bytes, the form every new digest takes;
//  - the one-pass form of earlier releases: lowercase hex SHA-256 of UTF-8
//    (salt + "::" + password), still accepted and rewritten at the next sign-in.
namespace passwords {

// How much work a new digest costs. A password a person chooses takes the
// full cost (about 100 ms); the initial must-change passwords that imports
// and resets write by the thousand take a small one, recorded the same way.
enum class Cost { Chosen, Initial };

// A new salt: a random UUID v4 without its dashes (32 lowercase hex characters).
QString newSalt();
// A new digest in the self-describing PBKDF2 form.
QString hash(const QString &salt, const QString &password, Cost cost = Cost::Chosen);
// The one-pass digest of earlier releases (kept to read stored digests).
QString legacyDigest(const QString &salt, const QString &password);
// Whether the password gives the stored digest (either form), compared in
// constant time. A malformed digest matches nothing.
bool matches(const QString &salt, const QString &password, const QString &storedDigest);
// Whether a stored digest should be written again at the next sign-in: the
// one-pass form, or a PBKDF2 form cheaper than the cost asked for.
bool needsUpgrade(const QString &storedDigest, Cost cost);
// Whether a digest is one this program writes: the PBKDF2 form at one of the
// two costs, or at most kPeerCostMargin times it (a later release may raise
// them). The master keeps the digest it holds when a peer sends another.
inline constexpr int kPeerCostMargin = 4;
bool writtenByProgram(const QString &digest);
// Iterations of each cost. Tests and benchmarks lower the chosen cost so that
// thousands of sign-ins stay quick; the program never changes it.
int iterations(Cost cost);
void setIterations(Cost cost, int count);
// Constant-time comparison of two texts.
bool constantTimeEquals(const QString &a, const QString &b);

} // namespace passwords
