/*
 * Checks the parts that decide whether a manifest or an archive is accepted: version comparison,
 * JSON parsing with its canonical text, Base64 decoding, the signature and the file digest. The
 * signature test joins several of them: a manifest is parsed, signed over its canonical text,
 * parsed again and verified with the public key taken from the settings. That key therefore has to
 * be set before verifying. The other tests keep no shared state and mostly run through tables of
 * input and expected result.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "update/manifest_json.h"
#include "update/version_check.h"
#include "update_test_keys.h"
#include "utils/settings.h"

using namespace velmar::update;

// Parts are compared as numbers, so 10 beats 9 and 01 equals 1. When one version is the start of
// the other, the shorter is the smaller: 2.1 comes before 2.1.0, with no padding by zeros. Blanks
// around a part and a plus sign are accepted.
TEST(Versions, CompareTable) {
  struct Case { const char* a; const char* b; int expect; };
  const Case cases[] = {
      {"2.1.1", "2.1.1", 0},  {"2.1.10", "2.1.9", 1}, {"2.1", "2.1.0", -1}, {"2.1.0", "2.1", 1},
      {"3", "2.9.9", 1},      {"2.01.1", "2.1.1", 0}, {"2.10", "2.9", 1},   {" 2 .+1", "2.1", 0},
  };
  for (const Case& c : cases) {
    const auto r = compare_versions(c.a, c.b);
    ASSERT_TRUE(r.has_value()) << c.a << " vs " << c.b;
    EXPECT_EQ(*r, c.expect) << c.a << " vs " << c.b;
  }
  // One unreadable side is enough for no result at all. "2..1" and "2.1 ." fail because they leave
  // an empty part.
  for (const char* bad : {"2.1-beta", "2..1", "", "2.x", "2.1 .", "v2"}) {
    QString error;
    EXPECT_FALSE(compare_versions(bad, "2.1", &error).has_value()) << bad;
    EXPECT_FALSE(error.isEmpty()) << bad;
  }
}

// The signature covers exactly this text, so a single differing character would make a good
// manifest fail.
TEST(ManifestJson, CanonicalTextTable) {
  struct Case { const char* in; const char* out; };
  // Integers keep all their digits, even beyond 64 bits, while a fraction or exponent makes a
  // float: 1e1 becomes 10.0. Floats switch to exponent form from 1e16 upwards and below 0.0001.
  // Characters outside printable ASCII are escaped, those above U+FFFF as a surrogate pair. Keys
  // are sorted, and of a repeated key the last value stays, so "a" ends as 3.
  const Case cases[] = {
      {"10", "10"},
      {"10.0", "10.0"},
      {"1e1", "10.0"},
      {"1E+1", "10.0"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"1.5e300", "1.5e+300"},
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"NaN", "NaN"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"-98765432109876543210", "-98765432109876543210"},
      {"\"\xe4\xb8\xad\"", "\"\\u4e2d\""},
      {"\"\xf0\x9f\x98\x80\"", "\"\\ud83d\\ude00\""},
      {"\"\\ud800\"", "\"\\ud800\""},
      {"\"a\\u0001\\n\\t\\b\\f\\r\\u007f\"", "\"a\\u0001\\n\\t\\b\\f\\r\\u007f\""},
      {"\"a\\/b\"", "\"a/b\""},
      {"\"q\\\"b\\\\\"", "\"q\\\"b\\\\\""},
      {"[ 1 ,true,null , [] ,{}]", "[1, true, null, [], {}]"},
      {"{\"b\":1,\"a\":{\"z\":1,\"signature\":\"x\"},\"ab\":2,\"a\":3}", "{\"a\": 3, \"ab\": 2, \"b\": 1}"},
      {"{\"b\":1,\"a\":{\"z\":1,\"signature\":\"x\",\"Z\":[]}}", "{\"a\": {\"Z\": [], \"signature\": \"x\", \"z\": 1}, \"b\": 1}"},
      // Code point order: U+FF21 sorts before U+1F600 although its UTF-16 unit is larger.
      {"{\"\xf0\x9f\x98\x80\":1,\"\xef\xbc\xa1\":2}", "{\"\\uff21\": 2, \"\\ud83d\\ude00\": 1}"},
  };
  for (const Case& c : cases) {
    QString error;
    const auto v = parse_json(QByteArray(c.in), &error);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << error.toStdString();
    EXPECT_EQ(canonical_json(*v).toStdString(), std::string(c.out)) << c.in;
  }
  // Refused are, among others, a trailing comma, a leading zero, a point without digits, a raw
  // control byte in a string, a second value after the first and an unknown escape.
  for (const char* bad : {"{", "[1,]", "01", "1.", "\"\x01\"", "{\"a\" 1}", "tru", "1 2", "\"\\x\""})
    EXPECT_FALSE(parse_json(QByteArray(bad)).has_value()) << bad;
}

// Characters outside the alphabet are skipped, and what follows complete padding is ignored, so
// "aGVsbA==trailing" gives "hell".
TEST(Base64, LenientDecoding) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"aGVsbG8=", "hello"}, {"aGVs\nbG8=", "hello"}, {"aG Vs*bG8=", "hello"},
      {"aGVsbA==trailing", "hell"}, {"aGVsbG8h", "hello!"}, {"", ""},
  };
  for (const Case& c : cases) {
    const auto out = decode_base64_lenient(QString::fromLatin1(c.in));
    ASSERT_TRUE(out.has_value()) << c.in;
    EXPECT_EQ(out->toStdString(), std::string(c.out)) << c.in;
  }
  // These stop inside a group of four: seven characters leave three over, five leave one. Skipping
  // the last character of the third text would leave the same seven, so it fails either way.
  for (const QString& bad : {QStringLiteral("aGVsbG8"), QStringLiteral("aGVsb"), QStringLiteral("aGVsbG8中")}) {
    QString error;
    EXPECT_FALSE(decode_base64_lenient(bad, &error).has_value()) << bad.toStdString();
    EXPECT_FALSE(error.isEmpty());
  }
}

class Signatures : public ::testing::Test {
 protected:
  void SetUp() override { keys_ = make_test_keys(); velmar::settings::set_override("update/public_key", keys_.public_pem); }
  void TearDown() override { velmar::settings::clear_override("update/public_key"); }
  TestKeys keys_;
};

TEST_F(Signatures, VerifiesOverCanonicalText) {
  // The values are ones whose text changes on the way to the canonical form: 1e1 becomes 10.0 and
  // the Chinese text becomes escapes. The nested signature is an ordinary field and stays part of
  // what is signed.
  const QByteArray body = R"({"latest_version":"2.2.0","force_update":false,"size":1000000.0,
      "changelog":"修复问题","meta":{"signature":"nested kept","n":1e1}})";
  auto m = parse_json(body);
  ASSERT_TRUE(m);
  const QByteArray signed_text = sign_manifest(keys_, *m);  // adds "signature"

  // Reordered keys and extra blanks still verify.
  auto reordered = parse_json(signed_text);
  ASSERT_TRUE(reordered);
  std::reverse(reordered->members.begin(), reordered->members.end());
  EXPECT_EQ(verify_version_signature(*reordered), SignatureResult::Valid);

  // Line breaks inside the Base64 are skipped.
  auto wrapped = *reordered;
  QString sig = wrapped.find("signature")->text;
  // The later place is filled first, so that the insertion at 10 does not shift the one at 40.
  sig.insert(40, "\n");
  sig.insert(10, "\r\n");
  wrapped.set("signature", JsonValue::string(sig));
  EXPECT_EQ(verify_version_signature(wrapped), SignatureResult::Valid);

  // A changed field fails; so does a manifest signed with _server_base added.
  auto changed = *reordered;
  changed.set("latest_version", JsonValue::string("9.9.9"));
  EXPECT_EQ(verify_version_signature(changed), SignatureResult::Invalid);
  auto with_base = *m;
  // The signature here covers a field that is then removed, so the texts differ. In the same way,
  // _server_base may be added to a manifest only after it has been verified.
  with_base.set("_server_base", JsonValue::string("http://x"));
  auto resigned = parse_json(sign_manifest(keys_, with_base));
  resigned->remove("_server_base");
  EXPECT_EQ(verify_version_signature(*resigned), SignatureResult::Invalid);

  // Missing signature: invalid. Base64 broken off mid-group: an error, not a verdict.
  auto unsigned_m = *reordered;
  unsigned_m.remove("signature");
  EXPECT_EQ(verify_version_signature(unsigned_m), SignatureResult::Invalid);
  auto broken = *reordered;
  // Padded Base64 has a length divisible by four, so cutting seven characters leaves one over,
  // which holds only 6 bits and cannot make a byte. The line breaks added above are taken out so
  // that only the cut is tested.
  broken.set("signature", JsonValue::string(sig.left(sig.size() - 7).remove('\n').remove('\r')));
  QString error;
  EXPECT_EQ(verify_version_signature(broken, &error), SignatureResult::Error);
  EXPECT_FALSE(error.isEmpty());
}

TEST(FileDigest, CaseAndMissingFile) {
  QTemporaryDir dir;
  QFile f(dir.filePath("a.zip"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("abc");
  // Closing writes out the buffered bytes, so the check below reads the full "abc".
  f.close();
  const QString digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_TRUE(verify_file_sha256(f.fileName(), digest));
  EXPECT_TRUE(verify_file_sha256(f.fileName(), digest.toUpper()));
  EXPECT_FALSE(verify_file_sha256(f.fileName(), QString(64, 'a')));
  EXPECT_FALSE(verify_file_sha256(dir.filePath("gone.zip"), digest));
}
