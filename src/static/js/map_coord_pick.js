// Pick mode: each click gives its point to the program (longitude, latitude in the system of the
// layers shown, and that system's name) instead of being a plain map click, until the program
// ends the mode (its result dialog closes) or the user presses Escape. Starting a drawing tool
// ends it too.

var m2dPick = {active: false};

function m2dSetPickLook(on) {
  var el = m2dById('map');
  if (el) el.classList.toggle('pick-mode', on);
}

function enableCoordinatePickMode() {
  if (typeof m2dLeaveMode === 'function') m2dLeaveMode();
  m2dPick.active = true;
  m2dSetPickLook(true);
}

function disableCoordinatePickMode() {
  m2dPick.active = false;
  m2dSetPickLook(false);
}

function m2dLeavePick() {
  if (m2dPick.active) disableCoordinatePickMode();
}

// The map's click handler asks here first; true when pick mode took the click.
function m2dPickClick(evt) {
  if (!m2dPick.active) return false;
  var ll = m2dLngLatOf(evt.coordinate);
  m2dReport('on_coordinate_picked', ll[0], ll[1], m2dDisplaySystem());
  return true;
}

function m2dInitPick() {
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') m2dLeavePick();
  });
}
