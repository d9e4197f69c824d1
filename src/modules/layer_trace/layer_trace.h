#pragma once
// Diagnostic page scripts for the order in which stacked map layers are drawn: a console
// banner explaining the layer-order codes, and a tracing version of the 2-D page's layer
// check-box handler. Every console line they write starts with "[LAYER_TRACE] ".
//
// Constant texts; any thread.
#include <QString>

namespace velmar::layer_trace {

// One <script> element printing the banner; it holds no braces, so it goes into either kind
// of page template unchanged.
Q_DECL_EXPORT QString get_layer_trace_script();

// The handler `toggleCheckbox` with `reorderLayersByTurn_DEBUG` and `verifyFinalState_DEBUG`,
// without script tags, for a template filled by a brace-placeholder format step: every brace
// is doubled ("{{", "}}"). Halve them before the text goes into a page filled by plain
// replacement.
Q_DECL_EXPORT QString get_enhanced_toggle_function();

}  // namespace velmar::layer_trace
