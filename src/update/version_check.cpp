/*
 * Parses and compares version numbers, and checks the two proofs an update carries: the manifest's
 * signature and the archive's SHA-256. For the signature, the field is decoded from base64, the
 * rest of the manifest is written as canonical JSON, and OpenSSL checks one against the other with
 * the configured public key. The functions keep no state between calls; only OpenSSL's error queue
 * is shared, so it is cleared around its use.
 */
#include "update/version_check.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "utils/logging.h"
#include "utils/settings.h"

namespace velmar::update {
namespace {

Logger& logger() { return get_logger(QStringLiteral("release_probe")); }

// Public half of the update-signing key pair. The release tooling that signs version.json
// holds the private half; deployments replace this through the "update/public_key" setting.
const char* const kBuiltinPublicKey =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAw79WyQPE6bJXkzJ2nHyX\n"
    "9DxF0Ez/kaC0I5pbhD10i1ayga+afihnxxfeyn9A5H6X9aIYPFCmhBS50Njj9Pbh\n"
    "ToXDWKCzo46VrR2Tvy1V492Q0XpOlZtkiU96TmCFC8CEksE0jMYj9xK5Av2f82cl\n"
    "E2KsvRDwyTHyxhWvz/6UL0GGb2uRYAEsBOlQYrdhT3oAGhqhC5KGFZK8q/FRBtXi\n"
    "0UIMzjLgZ7dKfqzr79qW01BiZgPkLC+f0N82v8awD5Zh/R5F+h4g4K1zmE4Gg9nV\n"
    "rcLqWtaprTGjtZTjqDM8NYHNyxbZLvJyqumHKVh01X785KYIgoTT41eaiHdVmH9x\n"
    "4QIDAQAB\n"
    "-----END PUBLIC KEY-----\n"
    ;

QString openssl_error_text() {
  QString text;
  // ERR_get_error() removes the oldest entry each time, so this also empties the queue.
  while (const unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.isEmpty()) text += "; ";
    text += QString::fromLatin1(buf);
  }
  return text;
}

}  // namespace

std::optional<std::vector<long long>> parse_version(const QString& text, QString* error) {
  std::vector<long long> parts;
  // Empty parts are kept and then rejected, so "1..2" and an empty text both fail, while " 1.02"
  // gives {1, 2}.
  for (const QString& raw : text.split(QLatin1Char('.'))) {
    QString part = raw.trimmed();
    bool negative = false;
    if (part.startsWith('+') || part.startsWith('-')) {
      negative = part.startsWith('-');
      part.remove(0, 1);
    }
    // Digits are checked by hand because toLongLong() accepts a sign itself: "+-5" has lost its
    // "+" here and would pass as -5. A number too large for long long leaves `ok` false and is
    // rejected too.
    bool digits = !part.isEmpty();
    for (const QChar c : part) digits = digits && c >= '0' && c <= '9';
    bool ok = false;
    const long long n = digits ? part.toLongLong(&ok) : 0;
    if (!ok) {
      if (error) *error = QStringLiteral("invalid literal for int() with base 10: '%1'").arg(raw);
      return std::nullopt;
    }
    parts.push_back(negative ? -n : n);
  }
  return parts;
}

// Fields compare as numbers, so 1.10 is above 1.9. Missing fields are not filled with zeros: "1.2"
// against "1.2.0" gives -1. `a` is parsed first, so when both are bad the error text is about `a`.
std::optional<int> compare_versions(const QString& a, const QString& b, QString* error) {
  const auto va = parse_version(a, error);
  if (!va) return std::nullopt;
  const auto vb = parse_version(b, error);
  if (!vb) return std::nullopt;
  if (*va == *vb) return 0;
  return *va > *vb ? 1 : -1;  // lexicographic: a prefix is the smaller
}

std::optional<QByteArray> decode_base64_lenient(const QString& text, QString* error) {
  auto fail = [&](const QString& why) -> std::optional<QByteArray> {
    if (error) *error = why;
    return std::nullopt;
  };
  auto sextet = [](ushort c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  QByteArray out;
  uint acc = 0;
  int have = 0;  // sextets in the current group
  int pads = 0;
  for (const QChar ch : text) {
    const ushort c = ch.unicode();
    if (c > 0x7f) return fail(QStringLiteral("string argument should contain only ASCII characters"));
    if (c == '=') {
      if (have < 2) continue;  // a pad that completes nothing is skipped
      ++pads;
      // Two sextets hold 12 bits and give one byte, dropping the low 4; three hold 18 and give two
      // bytes, dropping the low 2. "TQ==" has acc 1232, and 1232 >> 4 is 77, "M"; "TWE=" gives
      // "Ma".
      if (have + pads == 4) {
        if (have == 2) out += char((acc >> 4) & 0xff);
        else out += char((acc >> 10) & 0xff), out += char((acc >> 2) & 0xff);
        return out;  // decoding stops at the group the pads complete
      }
      continue;
    }
    const int v = sextet(c);
    // ASCII characters outside the alphabet, such as line breaks, are skipped and do not count
    // towards the group.
    if (v < 0) continue;
    if (pads) {
      // Data after a lone pad: the pad did not complete the group; ignore it, as before.
      pads = 0;
    }
    acc = (acc << 6) | uint(v);
    // Four sextets make 24 bits, which is three bytes: "TWFu" gives "Man".
    if (++have == 4) {
      out += char((acc >> 16) & 0xff);
      out += char((acc >> 8) & 0xff);
      out += char(acc & 0xff);
      acc = 0;
      have = 0;
    }
  }
  // One leftover sextet has 6 bits, too few for a byte. Two or three without enough pads, as in
  // "TWE" or "TQ=", fail as incorrect padding.
  if (have == 1) return fail(QStringLiteral("Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4"));
  if (have != 0) return fail(QStringLiteral("Incorrect padding"));
  return out;
}

QString update_public_key() {
  // The setting replaces the built-in key entirely. If it holds no readable PEM key, verification
  // ends as Invalid and the built-in key is not tried.
  return settings::text(QStringLiteral("update/public_key"), QString::fromLatin1(kBuiltinPublicKey));
}

// Error means the signature field could not be read as base64 text, with the reason in `error`.
// Invalid covers a missing field, an unusable key and a mismatch; those reasons go only to the
// log.
SignatureResult verify_version_signature(const JsonValue& manifest, QString* error) {
  const JsonValue* sig = manifest.find(QStringLiteral("signature"));
  if (!sig) {
    LOG_ERROR(logger(), QStringLiteral("版本信息缺少签名字段"));
    return SignatureResult::Invalid;
  }
  if (sig->type != JsonValue::Type::String) {
    if (error) *error = QStringLiteral("argument should be a bytes-like object or ASCII string");
    return SignatureResult::Error;
  }
  const auto signature = decode_base64_lenient(sig->text, error);
  if (!signature) return SignatureResult::Error;

  JsonValue unsigned_part = manifest;
  // A signature cannot cover itself, so it is taken out of a copy. The canonical bytes must equal
  // those that were signed: a change in key order or spacing would make existing signatures fail.
  unsigned_part.remove(QStringLiteral("signature"));
  const QByteArray message = canonical_json(unsigned_part);

  // Old entries in this thread's queue would otherwise show up in the error text below.
  ERR_clear_error();
  const QByteArray pem = update_public_key().toLatin1();
  // The BIO reads from `pem` without copying it, so `pem` must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = false;
  if (key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1) {
    // Only 1 means a match. The call can also return a negative value for an error, which a plain
    // truth test would take as success.
    ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature->constData()),
                          size_t(signature->size()),
                          reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size())) == 1;
  }
  if (ok) return SignatureResult::Valid;
  const QString why = key ? QString() : openssl_error_text();
  ERR_clear_error();
  LOG_ERROR(logger(), QStringLiteral("签名验证失败: ") + why);
  return SignatureResult::Invalid;
}

// Only the letter case of `expected` is levelled, so surrounding spaces make the comparison fail.
// A file that cannot be opened or read gives false, just like a wrong digest.
bool verify_file_sha256(const QString& path, const QString& expected) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LOG_ERROR(logger(), QStringLiteral("计算文件哈希失败: ") + file.errorString());
    return false;
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return false;
  char block[8192];
  for (;;) {
    // Hashed block by block, so memory use does not grow with the archive. Zero marks the end of
    // the file and a negative count a read error.
    const qint64 n = file.read(block, sizeof block);
    if (n < 0) {
      LOG_ERROR(logger(), QStringLiteral("计算文件哈希失败: ") + file.errorString());
      return false;
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block, size_t(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  // The 32 digest bytes become 64 lower-case hex digits, which is why `expected` is lowered too.
  const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), int(len)).toHex();
  return QString::fromLatin1(hex) == expected.toLower();
}

}  // namespace velmar::update
