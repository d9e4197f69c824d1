// The HTTP client against an HTTPS server of our own with a self-signed certificate made for
// 127.0.0.1: while verification is on (always, in the program) the request fails.
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <thread>

#include "utils/http_client.h"

using namespace velmar::net;

namespace {

// A key and a certificate for IP 127.0.0.1 signed by itself, written as PEM files.
bool write_self_signed(const std::string& cert_path, const std::string& key_path) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  // The address matches: what fails is only that nobody we trust signed it.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
  if (!san) return false;
  X509_add_ext(cert.get(), san, -1);
  X509_EXTENSION_free(san);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) return false;
  FILE* c = std::fopen(cert_path.c_str(), "w");
  FILE* k = std::fopen(key_path.c_str(), "w");
  const bool ok = c && k && PEM_write_X509(c, cert.get()) == 1 &&
                  PEM_write_PrivateKey(k, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  return ok;
}

}  // namespace

TEST(HttpTls, ASelfSignedCertificateIsRefusedWhileVerificationIsOn) {
  QTemporaryDir dir;
  const std::string cert = dir.filePath("cert.pem").toStdString();
  const std::string key = dir.filePath("key.pem").toStdString();
  ASSERT_TRUE(write_self_signed(cert, key));
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  server.Get("/tile",
             [](const httplib::Request&, httplib::Response& res) { res.set_content("secret tile", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const QString url = QStringLiteral("https://127.0.0.1:%1/tile?tk=abc").arg(port);

  HttpRequest req;
  req.url = url;
  req.timeout_s = 10;
  const HttpResponse refused = HttpClient().request(req);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 0);
  EXPECT_TRUE(refused.body.isEmpty());
  EXPECT_FALSE(refused.error.isEmpty());
  EXPECT_FALSE(refused.error.contains("abc")) << refused.error.toStdString();

  // The server itself works: without verification the same request is answered.
  req.verify_tls = false;
  const HttpResponse answered = HttpClient().request(req);
  EXPECT_TRUE(answered.success()) << answered.error.toStdString();
  EXPECT_EQ(answered.body, "secret tile");

  server.stop();
  serving.join();
}
