// The promotional banner against a loopback promotion service: the list and its images, the
// rotation with each ad's own duration, failed images skipped, refused links and image
// addresses, a stalled service, and the cache folder emptied without following a link.
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sources_fixture.h"
#include "support/fake_http_service.h"
#include "support/wait_for.h"
#include "ui/sources/ad_banner.h"
#include "utils/settings.h"

using namespace velmar;
using namespace velmar::ui;
using velmar::test::FakeAnswer;
using velmar::test::FakeHttpService;

namespace {

// A PNG of some noise, well above the 100-byte minimum.
QByteArray png_bytes(int w = 40, int h = 20) {
  // The pixel values vary because PNG packs a flat colour into very few bytes, which could fall
  // below the minimum size.
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb((x * 37) % 256, (y * 91) % 256, (x * y) % 256));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out;
}

FakeAnswer json(const std::string& body) { return FakeAnswer(200, {{"Content-Type", "application/json"}}, body); }
FakeAnswer png() { return FakeAnswer(200, {{"Content-Type", "image/png"}}, png_bytes()); }

// Each test scripts the answers of svc, builds a banner, waits with settled and then looks at the
// banner, the cache folder and the links in opened.
class BannerTest : public velmar::test::SourcesTest {
 protected:
  void SetUp() override {
    SourcesTest::SetUp();
    // Both settings are in place before a test builds its banner, so the list is asked from the
    // loopback service.
    settings::set_override(promo_settings::kAdListUrl, svc.url("/velmar/api/ad/list"));
    settings::set_override("ui/ad_request_timeout_ms", 5000);
    // Clicks are recorded here instead of starting a browser; returning true reports the link as
    // opened.
    platform::set_desktop_opener([this](const QUrl& url) {
      opened << url.toString();
      return true;
    });
  }
  void TearDown() override {
    // The opener captures this fixture, so it has to go before the fixture does.
    platform::set_desktop_opener({});
    SourcesTest::TearDown();
  }
  // Takes the whole JSON array as text: "[]" is served as {"ads": []}.
  void serve_list(const std::string& ads) { svc.on("/velmar/api/ad/list", json(R"({"ads": )" + ads + "}")); }
  // Waits until the banner shows an ad or gives up.
  static bool settled(AdBanner& b) {
    // Either outcome ends the wait, so a test still has to check which one it got. False means
    // that neither came in time.
    return velmar::test::wait_for([&] { return b.is_given_up() || b.rotation_interval_ms() > 0; });
  }
  // Calls the rotation step by name, so tests need not wait out the seconds of an ad. On the same
  // thread the call is direct and its effect is visible on return.
  static void next(AdBanner& b) { QMetaObject::invokeMethod(&b, "_next_ad"); }

  FakeHttpService svc;
  QStringList opened;
};

TEST_F(BannerTest, ListImagesAndRotation) {
  svc.on("/img/a.png", png());
  svc.on("/img/b", png());
  // One address is relative and one absolute, and both lead to the same service.
  serve_list(R"([{"image_url": "/img/a.png", "link_url": "https://a.example.org/", "duration": 5},
                 {"image_url": ")" +
             svc.url("/img/b").toStdString() + R"(", "link_url": "http://b.example.org/x", "duration": 10}])");
  AdBanner banner;
  banner.show();
  EXPECT_FALSE(banner.is_given_up());
  // The answer can only arrive while the event loop runs, which settled does further down.
  EXPECT_EQ(banner.current_link(), "");
  banner.click();  // nothing shown yet: nothing opens
  ASSERT_TRUE(settled(banner));

  ASSERT_EQ(banner.ads().size(), 2);
  // The relative address has been resolved against the address of the service.
  EXPECT_EQ(banner.ads()[0].image_url, svc.url("/img/a.png"));
  EXPECT_EQ(banner.current_index(), 0);
  // Durations are given in seconds and the timer runs in milliseconds, so 5 becomes 5000 and the
  // 10 of the second ad 10000.
  EXPECT_EQ(banner.rotation_interval_ms(), 5000);
  EXPECT_FALSE(banner.icon().isNull());
  EXPECT_LE(banner.iconSize().width(), AdBanner::AD_WIDTH);
  EXPECT_LE(banner.iconSize().height(), AdBanner::AD_HEIGHT);
  EXPECT_TRUE(banner.isVisible());
  // Cached under the address's MD5 digest; an address without extension as ".png".
  const QString b_name = QCryptographicHash::hash(svc.url("/img/b").toUtf8(), QCryptographicHash::Md5).toHex() + ".png";
  EXPECT_TRUE(QFile::exists(AdBanner::cache_dir() + "/" + b_name));
  EXPECT_EQ(svc.requests("/img/a.png")[0].header("User-Agent"), "VelmarMap/2.0");

  banner.click();
  EXPECT_EQ(opened, QStringList{"https://a.example.org/"});
  next(banner);
  EXPECT_EQ(banner.current_index(), 1);
  EXPECT_EQ(banner.rotation_interval_ms(), 10000);
  EXPECT_EQ(banner.current_link(), "http://b.example.org/x");
  // With two ads the step after index 1 wraps round to 0, and the interval goes back with it.
  next(banner);
  EXPECT_EQ(banner.current_index(), 0);
  EXPECT_EQ(banner.rotation_interval_ms(), 5000);
}

TEST_F(BannerTest, FailedImagesAreSkipped) {
  svc.on("/ok.png", png());
  // One byte below the minimum of 100.
  svc.on("/tiny.png", FakeAnswer(200, {}, std::string(99, 'x')));
  // A valid PNG one pixel wider than allowed; the height of 2 keeps it cheap to make.
  svc.on("/huge.png", FakeAnswer(200, {}, png_bytes(AdBanner::MAX_IMAGE_SIDE + 1, 2)));
  // Long enough to pass the minimum size, so it is the decoding that has to fail.
  svc.on("/broken.png", FakeAnswer(200, {}, std::string(500, 'x')));
  // 404 (unscripted), 99 bytes, too large to decode, not an image, a duration that is no whole
  // number: only the second ad can be shown.
  serve_list(R"([{"image_url": "/missing.png", "link_url": "https://x.example.org/"},
                 {"image_url": "/ok.png", "link_url": "https://ok.example.org/", "duration": 0},
                 {"image_url": "/tiny.png", "link_url": "https://x.example.org/"},
                 {"image_url": "/huge.png", "link_url": "https://x.example.org/"},
                 {"image_url": "/broken.png", "link_url": "https://x.example.org/"},
                 {"image_url": "/ok.png", "link_url": "https://half.example.org/", "duration": 2.5}])");
  AdBanner banner;
  banner.show();
  ASSERT_TRUE(settled(banner));
  // The index counts places in the list as received, so the failed first ad still occupies 0.
  EXPECT_EQ(banner.current_index(), 1);
  EXPECT_EQ(banner.rotation_interval_ms(), 1000);  // 0 s counts as 1 s
  // The image was fetched once and dropped afterwards, so nothing of it may remain in the cache.
  EXPECT_EQ(svc.count("/tiny.png"), 1);
  EXPECT_FALSE(QFile::exists(AdBanner::cache_dir() + "/" + AdBanner::cache_file_name(svc.url("/tiny.png"))));
  // The step passes over the ads that cannot be shown and comes back to the same one, without
  // giving up.
  next(banner);
  EXPECT_EQ(banner.current_index(), 1);
  EXPECT_FALSE(banner.is_given_up());
  EXPECT_TRUE(banner.isVisible());
}

TEST_F(BannerTest, NoShowableImageHidesTheBanner) {
  serve_list(R"([{"image_url": "/missing.png", "link_url": "https://x.example.org/"}])");
  AdBanner banner;
  banner.show();
  // Connected before settled runs the event loop, otherwise the signal could be missed.
  QSignalSpy gave_up(&banner, &AdBanner::given_up);
  ASSERT_TRUE(settled(banner));
  EXPECT_TRUE(banner.is_given_up());
  EXPECT_TRUE(banner.isHidden());
  EXPECT_EQ(gave_up.count(), 1);
}

TEST_F(BannerTest, RefusedLinksAndImageAddresses) {
  // Runs beside svc at its own address, so its count shows whether the banner ever asked it.
  FakeHttpService other;
  other.on("/img.png", png());
  svc.on("/img.png", png());
  // The first six entries are refused for an ftp, file or javascript link, a foreign image
  // address, an .html image and a missing link. The last one is in order.
  serve_list(R"([{"image_url": "/img.png", "link_url": "ftp://files.example.org/a"},
                 {"image_url": "/img.png", "link_url": "file:///etc/passwd"},
                 {"image_url": "/img.png", "link_url": "javascript:void 0"},
                 {"image_url": ")" +
             other.url("/img.png").toStdString() + R"(", "link_url": "https://x.example.org/"},
                 {"image_url": "/page.html", "link_url": "https://x.example.org/"},
                 {"image_url": "/img.png"},
                 {"image_url": "/img.png", "link_url": "https://good.example.org/"}])");
  AdBanner banner;
  banner.show();
  ASSERT_TRUE(settled(banner));
  // Refused entries are left out of the list altogether, while ads whose image fails keep their
  // place in it.
  ASSERT_EQ(banner.ads().size(), 1);
  EXPECT_EQ(banner.ads()[0].link_url, "https://good.example.org/");
  EXPECT_EQ(other.count(), 0);  // another host over plain http is never asked
  banner.click();
  EXPECT_EQ(opened, QStringList{"https://good.example.org/"});

  // A list of refused entries only hides the banner.
  serve_list(R"([{"image_url": "/img.png", "link_url": "file:///etc/passwd"}])");
  AdBanner refused;
  refused.show();
  ASSERT_TRUE(settled(refused));
  EXPECT_TRUE(refused.is_given_up());
  refused.click();
  // Still the one link from the first banner: a click on a banner that has given up opens nothing.
  EXPECT_EQ(opened.size(), 1);
}

TEST_F(BannerTest, EmptyBrokenOrFailedListsHideTheBanner) {
  // An empty list, a missing key, text that is no JSON and two error statuses all have to end the
  // same way.
  const std::vector<FakeAnswer> answers = {json(R"({"ads": []})"), json(R"({"other": 1})"), json("not json"),
                                           FakeAnswer(404), FakeAnswer(500, {}, R"({"ads": [1]})")};
  for (const FakeAnswer& a : answers) {
    svc.on("/velmar/api/ad/list", a);
    AdBanner banner;
    banner.show();
    ASSERT_TRUE(settled(banner)) << a.body;
    EXPECT_TRUE(banner.is_given_up()) << a.body;
    EXPECT_TRUE(banner.isHidden()) << a.body;
  }
}

TEST_F(BannerTest, AStalledServiceIsGivenUpAfterTheTimeOut) {
  // Replaces the 5000 ms from SetUp and must come before the banner is built.
  settings::set_override("ui/ad_request_timeout_ms", 300);
  // The answer is held back for 20 s and the wait below ends after 15 s, so only the banner's own
  // time-out of 300 ms can make the test pass.
  svc.on("/velmar/api/ad/list", json(R"({"ads": []})").delay(20000));
  AdBanner banner;
  banner.show();
  ASSERT_TRUE(velmar::test::wait_for([&] { return banner.is_given_up(); }, 15000));
  EXPECT_TRUE(banner.isHidden());
}

TEST_F(BannerTest, CacheIsEmptiedAtStartWithoutFollowingALink) {
  write_file(AdBanner::cache_dir() + "/old.png", "old");
  serve_list("[]");
  {
    // The inner block destroys this banner before its cache folder is swapped for a link.
    AdBanner banner;
    // Checked before the event loop runs, so the constructor itself must have emptied the folder.
    EXPECT_FALSE(QFile::exists(AdBanner::cache_dir() + "/old.png"));
    EXPECT_TRUE(QDir(AdBanner::cache_dir()).exists());
    ASSERT_TRUE(settled(banner));
  }
  // ad_cache as a link to a folder of the user's: the link goes, the folder stays whole.
  write_file(scratch("precious/keep.txt"), "keep");
  // The real folder has to go first, because a link cannot be created over an existing name.
  ASSERT_TRUE(QDir(AdBanner::cache_dir()).removeRecursively());
  ASSERT_TRUE(QFile::link(scratch("precious"), AdBanner::cache_dir()));
  AdBanner banner;
  EXPECT_EQ(read_file(scratch("precious/keep.txt")), "keep");
  // The link has been replaced by a real folder, so new images do not end up in the user's folder.
  EXPECT_FALSE(QFileInfo(AdBanner::cache_dir()).isSymLink());
  EXPECT_TRUE(QDir(AdBanner::cache_dir()).exists());
  ASSERT_TRUE(settled(banner));
}

TEST(BannerCache, FileNames) {
  const QString md5 = QCryptographicHash::hash("https://h/a/b.JPG?v=1", QCryptographicHash::Md5).toHex();
  // The digest covers the whole address with its query, while the extension comes from the path
  // alone and is put in lower case.
  EXPECT_EQ(AdBanner::cache_file_name("https://h/a/b.JPG?v=1"), md5 + ".jpg");
  EXPECT_TRUE(AdBanner::cache_file_name("https://h/a/noext").endsWith(".png"));
  // A dot in a folder name is not taken for an extension.
  EXPECT_TRUE(AdBanner::cache_file_name("https://h/a.b/noext").endsWith(".png"));
  // An empty name is the answer for an extension that is not accepted as an image.
  EXPECT_TRUE(AdBanner::cache_file_name("https://h/run.exe").isEmpty());
  EXPECT_TRUE(AdBanner::cache_file_name("https://h/page.html").isEmpty());
}

}  // namespace
