#pragma once
// The services every window is given (never fetched): made once in main.cpp (tests make their
// own) and passed to the main window, which hands them on to its dialogs and handlers.
// Nothing here is owned by the context.

namespace velmar {
class TileServiceManager;
class TaskManager;
class POIStorage;
}  // namespace velmar

namespace velmar::ui {

struct AppContext {
  TileServiceManager* catalog = nullptr;  // the map-source catalogue
  TaskManager* tasks = nullptr;           // the job manager
  POIStorage* pois = nullptr;             // the point-of-interest store
};

}  // namespace velmar::ui
