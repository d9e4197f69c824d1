#pragma once
// The ribbon's map commands and where each goes: while the globe is shown, its page call is
// run on the globe page and a line of guidance goes under the map; otherwise, once the 2-D-only
// guard lets it through, the 2-D page is driven through the interaction handler (with its own
// guidance, before or after the call as the table says).
//
// GUI thread only.
#include <QString>

#include <functional>

namespace velmar::ui {

class MapBridge;

enum class MapCommand { MeasureDistance, MeasureArea, Rectangle, Polygon, Ellipse, ScreenRange };

struct GlobeCall {
  QString script;    // e.g. "startMeasure('distance');"
  QString guidance;  // text for the map status label
};
GlobeCall globe_call(MapCommand command);

// The 2-D guidance: shown before the page call (selection commands) or after it (measures);
// empty for the screen range (its answer starts the download).
struct FlatGuidance {
  QString text;
  bool before_call = false;
};
FlatGuidance flat_guidance(MapCommand command);

// Where a routed command goes.
struct MapCommandTargets {
  bool globe_shown = false;    // 3-D mode
  MapBridge* globe = nullptr;  // the globe bridge (may be null)
  std::function<void(const QString&)> map_status;
  std::function<bool()> allowed_on_flat;     // the 2-D-only guard
  std::function<void(MapCommand)> run_flat;  // the interaction handler's forwarder
};

// Returns true when the command went to the globe.
bool route_map_command(MapCommand command, const MapCommandTargets& targets);

}  // namespace velmar::ui
