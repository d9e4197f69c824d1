/*
 * Decides what a connectivity report means without touching any widget: display_step picks the
 * page action and the next mode, while on_report filters repeats and flags the follow-ups. The
 * caller carries out both.
 */
#include "ui/shell/connectivity_reaction.h"

#include "utils/network_status.h"

namespace velmar::ui {

QString display_mode_name(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::Map:
      return QStringLiteral("map");
    case DisplayMode::Offline:
      return QStringLiteral("offline");
    case DisplayMode::Loading:
      break;
  }
  return QStringLiteral("loading");
}

DisplayStep display_step(int status, DisplayMode before, bool map_page_shown) {
  using A = DisplayStep::Action;
  switch (status) {
    case NETWORK_STATUS_ONLINE:
      if (before == DisplayMode::Map) return {A::Nothing, before};
      // A page already showing the map is kept rather than loaded again; only the mode changes.
      return {map_page_shown ? A::KeepMap : A::LoadMap, DisplayMode::Map};
    case NETWORK_STATUS_OFFLINE:
      if (before == DisplayMode::Offline) return {A::Nothing, before};
      return {A::LoadOffline, DisplayMode::Offline};
    case NETWORK_STATUS_UNKNOWN:
      if (before == DisplayMode::Loading) return {A::Nothing, before};
      return {A::LoadLoading, DisplayMode::Loading};
    default:
      return {A::Nothing, before};
  }
}

ConnectivityReaction::Step ConnectivityReaction::on_report(int status) {
  Step step;
  // A repeated status returns the default step, so the notice is not raised twice.
  if (status == last_) return step;
  const int previous = last_;
  last_ = status;
  step.changed = true;
  step.offline_notice = status == NETWORK_STATUS_OFFLINE;
  // Needs the previous status: offline then online schedules a restore, unknown then online does
  // not.
  step.schedule_restore = status == NETWORK_STATUS_ONLINE && previous == NETWORK_STATUS_OFFLINE;
  return step;
}

}  // namespace velmar::ui
