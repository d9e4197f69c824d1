#pragma once
// The 3-D globe page: each call writes a new page folder holding "index.html" (CesiumJS globe,
// the program's controls, the catalogue's sources as `_allMapsData`, the seven globe scripts of
// the installation read anew, and the connectivity probe).
//
// Where the pages live: a page root of this run, private to the user (0700) inside the private
// temporary folder, holding the run's page folders, each named by 128 random bits (URL-safe).
// The loopback server serves this root; a page's address is base_url + "/" + its folder's name.
// The globe library is never copied: the server serves the installation's resources/cesium
// read-only at "/cesium/" (mount_globe_library), and every page loads "../cesium/Cesium.js",
// so the page and the library share the loopback server's origin.
// Making a page removes the run's earlier page folders; the first call of a run removes the
// roots of earlier runs (a root whose run still holds its lock file, another instance of the
// program, is left alone).
//
// No access token is written into the page (state-map templates carry "tk={tk}"), no user
// source reading local files ("file://") appears in it, and the library never comes from a
// public host: without the installation's library the call fails.
//
// GUI thread.
#include <QString>
#include <QStringList>

namespace velmar {
class LocalMapServer;
class TileServiceManager;
}  // namespace velmar

namespace velmar::ui {

struct GlobePage {
  QString path;   // the new page folder
  QString error;  // empty on success

  bool ok() const { return error.isEmpty(); }
};

// The seven globe scripts, in page order.
QStringList globe_script_names();

// This run's page root (created, 0700); empty when it cannot be made private.
QString globe_page_root();

// The installation's globe library (resources/cesium of the install folder).
QString globe_library_dir();

// Mounts the globe library read-only on `server` where the pages look for it ("/cesium/").
void mount_globe_library(LocalMapServer& server);

// Fails with "3D JS file not found: {path}" for a missing script and with
// "3D library not found: {path}" for a missing library, leaving no folder behind.
GlobePage generate_3d_html(const TileServiceManager& catalog);

// Removes this run's pages (quit).
void remove_globe_pages();

}  // namespace velmar::ui
