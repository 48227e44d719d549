#pragma once

#include <QByteArray>
#include <QString>

// The operator password of the station's option file ("SettingsPassword"),
// stored as "pbkdf2-sha256$<iterations>$<salt>$<key>": PBKDF2 with HMAC-SHA-256,
// salt and key in Base64. The key of an older file may still hold the password
// in clear; the settings dialog rewrites it hashed at the next start.
//
// Pure functions on strings: no file, no log. Thread-safe.
namespace OperatorPassword {

inline constexpr char kPrefix[] = "pbkdf2-sha256$";
inline constexpr int kIterations = 600000;
// Above this a stored count would keep the station busy for minutes on every
// check, so such a value is refused rather than run.
inline constexpr int kMaxIterations = 10000000;
inline constexpr int kSaltBytes = 16;
inline constexpr int kKeyBytes = 32;

enum class Form {
    None,      // no password: every action goes on without asking
    Clear,     // an older clear value, compared as it stands
    Hashed,    // a well-formed hash
    Malformed, // the prefix with a body that cannot be used
};

Form formOf(const QString &stored);

// A new stored value for `password`: a fresh random salt. Empty when the
// system's random source fails (the caller keeps what it had).
QString hash(const QString &password, int iterations = kIterations);
// The stored value for a given salt; empty for a count outside
// 1..kMaxIterations, an empty salt or a failed derivation.
QString hashWithSalt(const QString &password, const QByteArray &salt, int iterations);

// Whether `entry` opens `stored`. Compared in constant time for a hashed and
// for a clear value; false for no password and for a malformed one.
bool matches(const QString &stored, const QString &entry);

} // namespace OperatorPassword
