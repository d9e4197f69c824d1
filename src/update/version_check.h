#pragma once
// Dotted version numbers and the checks that guard an update: the manifest's RSA signature over
// its canonical text, and the archive's SHA-256.
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "update/manifest_json.h"

namespace velmar::update {

// Whole numbers joined by "."; blanks around a part and a leading sign are accepted.
// nullopt (with `error` set) for an empty part or any other character.
std::optional<std::vector<long long>> parse_version(const QString& text, QString* error = nullptr);

// 1 when a is newer than b, -1 when older, 0 when equal; a sequence that is a prefix of the
// other is the older. nullopt when either text is not a version.
std::optional<int> compare_versions(const QString& a, const QString& b, QString* error = nullptr);

// Lenient standard Base64: characters outside the alphabet are skipped, decoding stops at the
// "=" that completes a group. nullopt for non-ASCII input or an incomplete final group.
std::optional<QByteArray> decode_base64_lenient(const QString& text, QString* error = nullptr);

enum class SignatureResult {
  Valid,
  Invalid,  // missing signature, key not loadable, or no match (logged)
  Error,    // the signature value cannot be decoded: the caller's per-server failure path
};

// The signing key in force (setting "update/public_key", PEM).
QString update_public_key();

// Checks the manifest's `signature` over the canonical text of all other top-level keys with
// RSASSA-PKCS1-v1_5 and SHA-256. `error` gets the decoding failure on Error.
SignatureResult verify_version_signature(const JsonValue& manifest, QString* error = nullptr);

// True when the file's SHA-256 equals `expected` (any letter case). Never fails.
bool verify_file_sha256(const QString& path, const QString& expected);

}  // namespace velmar::update
