// The map views' navigation lock (which addresses count as our own pages) and the console
// filter, as tables. The lock itself under a real view is in the main window's web test.
#include <QDir>
#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "ui/map/web_pages.h"

using namespace velmar;
using namespace velmar::ui;

// Runs each address through one PageOrigins object, while the test changes the port that object
// sees.
TEST(PageOrigins, OnlyOurPagesAndTheLoopbackServer) {
  const QString root = platform::private_temp_dir();
  ASSERT_FALSE(root.isEmpty());
  QDir().mkpath(root + "/map_pages");
  QFile page(root + "/map_pages/map_abc.html");
  ASSERT_TRUE(page.open(QIODevice::WriteOnly));
  page.close();
  // A link planted inside our folder that points outside does not count as inside.
  QFile::remove(root + "/escape.html");
  ASSERT_TRUE(QFile::link("/etc/hostname", root + "/escape.html"));

  int port = 0;
  // The port is read through a callback holding a reference, so a change to the variable reaches
  // the existing object.
  const PageOrigins origins([&port] { return port; });
  struct Case {
    QString url;
    bool with_server;
    bool allowed;
  };
  // The server is matched by scheme, host and port together: localhost is refused although it
  // names the same machine, and so is port 43211 while 43210 is served. A fragment after a local
  // page's name does not matter.
  const Case cases[] = {
      {"about:blank", false, true},
      {"about:srcdoc", false, false},
      {QUrl::fromLocalFile(root + "/map_pages/map_abc.html").toString(), false, true},
      {QUrl::fromLocalFile(root + "/map_pages/map_abc.html").toString() + "#reconnect-2", false, true},
      {QUrl::fromLocalFile(root + "/map_pages/../../etc/passwd").toString(), false, false},
      {"file:///etc/passwd", false, false},
      {"file://otherhost" + root + "/map_pages/map_abc.html", false, false},
      {QUrl::fromLocalFile(root + "/escape.html").toString(), false, false},
      {"http://127.0.0.1:43210/page_x/", true, true},
      {"http://127.0.0.1:43210/page_x/", false, false},
      {"http://127.0.0.1:43211/page_x/", true, false},
      {"http://localhost:43210/page_x/", true, false},
      {"https://127.0.0.1:43210/", true, false},
      {"http://user:pw@127.0.0.1:43210/", true, false},
      {"http://example.com/", true, false},
      {"https://www.tianditu.gov.cn/", true, false},
      {"data:text/html,<p>x</p>", true, false},
      {"javascript:alert(1)", true, false},
  };
  for (const Case& c : cases) {
    // Port 0 stands for no running server, so the same address is allowed in one case and refused
    // in the next.
    port = c.with_server ? 43210 : 0;
    EXPECT_EQ(origins.allowed(QUrl(c.url)), c.allowed) << c.url.toStdString();
  }
  // The folder is not the test's own, so the link is taken out again.
  QFile::remove(root + "/escape.html");
}

// The filter looks for the word anywhere in the message, ignoring case.
TEST(ConsoleFilter, SameSiteNoticesInAnyCaseAreDropped) {
  struct Case {
    const char* message;
    bool passes;
  };
  // "same site" with a space is a different text and passes, as does an empty message.
  const Case cases[] = {
      {"A cookie associated with a cross-site resource was set without the `SameSite` attribute", false},
      {"samesite=none", false},
      {"SAMESITE", false},
      {"sAmEsItE warning", false},
      {"Uncaught TypeError: map is undefined", true},
      {"same site", true},
      {"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilteredWebEnginePage::passes_console_filter(QString::fromUtf8(c.message)), c.passes) << c.message;
}
