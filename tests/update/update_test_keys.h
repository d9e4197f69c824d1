#pragma once
// A key pair made for the test and a signer that writes what the release tooling would.
#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>

#include "update/manifest_json.h"

struct TestKeys {
  std::shared_ptr<EVP_PKEY> key;
  QString public_pem;
};

inline TestKeys make_test_keys() {
  static TestKeys cached = [] {
    TestKeys k;
    k.key.reset(EVP_RSA_gen(2048), EVP_PKEY_free);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, k.key.get());
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    k.public_pem = QString::fromLatin1(data, int(len));
    BIO_free(bio);
    return k;
  }();
  return cached;
}

// Returns the manifest text with "signature" added, compact and in received key order.
inline QByteArray sign_manifest(const TestKeys& keys, velmar::update::JsonValue manifest) {
  manifest.remove("signature");
  const QByteArray message = velmar::update::canonical_json(manifest);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, keys.key.get());
  size_t len = 0;
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(message.constData()), message.size());
  QByteArray sig(int(len), 0);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                 reinterpret_cast<const unsigned char*>(message.constData()), message.size());
  EVP_MD_CTX_free(ctx);
  sig.resize(int(len));
  manifest.set("signature", velmar::update::JsonValue::string(QString::fromLatin1(sig.toBase64())));
  // Writing back through the canonical writer keeps every lexeme as received.
  return velmar::update::canonical_json(manifest);
}
