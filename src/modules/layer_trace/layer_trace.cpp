/*
 * Turns two embedded JavaScript texts into QStrings for a map page. The banner goes out unchanged,
 * while the handler has its braces doubled once and is then served from a cached copy. In the
 * page, the handler shares state with the surrounding script: it reads and changes activeLayers,
 * layerMap, groupCheckCount and currentGroupCoord, and calls page functions such as
 * validateCombination, createLayerForMap and bringVectorToTop. The page must define those names
 * before the first click on a check box.
 */
#include "layer_trace.h"

namespace velmar::layer_trace {
namespace {

// The raw-string delimiter JS lets the text hold quotes and parentheses unescaped. The statements
// use only console and Date, so the element does not depend on its place in the page. The stacking
// rules are fixed text, not computed: a change to the sort in reorderLayersByTurn_DEBUG has to be
// repeated here by hand.
const char kBanner[] = R"JS(<script>
console.log('========================================');
console.log('[LAYER_TRACE] 图层诊断已启动');
console.log('[LAYER_TRACE] 当前时间: ' + new Date().toLocaleString());
console.log('[LAYER_TRACE] turn 值含义:');
console.log('[LAYER_TRACE]   01 = 注记层，优先级最高，应在最上层');
console.log('[LAYER_TRACE]   02 = 矢量底图，中等优先级');
console.log('[LAYER_TRACE]   03 = 影像底图，中等优先级');
console.log('[LAYER_TRACE]   08 = 普通地图，优先级最低，应在最下层');
console.log('[LAYER_TRACE]');
console.log('[LAYER_TRACE] OpenLayers 图层叠加规则:');
console.log('[LAYER_TRACE]   先添加的图层在下方（数组索引 0）');
console.log('[LAYER_TRACE]   后添加的图层在上方（数组索引 n）');
console.log('[LAYER_TRACE]');
console.log('[LAYER_TRACE] 下载瓦片合成规则:');
console.log('[LAYER_TRACE]   tile_images[0] 为底图（下层）');
console.log('[LAYER_TRACE]   tile_images[1] 为叠加层（上层）');
console.log('[LAYER_TRACE]   因此 tile_images[0] 应为 turn 值较大的图层');
console.log('========================================');
console.log('');
</script>
)JS";

// Written with single braces here; get_enhanced_toggle_function doubles every one of them.
const char kToggle[] = R"JS(function toggleCheckbox(checkbox, mapName, group, coord) {
    console.log('');
    console.log('[LAYER_TRACE] ========== toggleCheckbox 开始 ==========');
    var isChecked = checkbox.classList.contains('checked');
    var turn = checkbox.getAttribute('data-turn') || '08';
    var meanings = { '01': '注记层（最上层）', '02': '矢量底图（中间层）', '03': '影像底图（中间层）', '08': '普通地图（最底层）' };
    console.log('[LAYER_TRACE] 操作: ' + (isChecked ? '取消选择' : '选择') + ' ' + mapName);
    console.log('[LAYER_TRACE] turn: ' + turn + ' (' + (meanings[turn] || '未知') + ')');
    console.log('[LAYER_TRACE] 当前 activeLayers (' + activeLayers.length + ' 个，从下到上):');
    activeLayers.forEach(function (item, i) {
        console.log('[LAYER_TRACE]   [' + i + '] ' + item.name + ' (turn=' + item.turn + ')');
    });

    if (!isChecked) {
        var selectedMaps = getSelectedMapInfo();
        console.log('[LAYER_TRACE] 已选地图数量: ' + selectedMaps.length);
        if (!validateSingleType(selectedMaps, turn)) {
            console.log('[LAYER_TRACE] 单类型校验未通过，取消选择');
            return;
        }
        if (!validateCombination(selectedMaps, turn)) {
            console.log('[LAYER_TRACE] 组合校验未通过，取消选择');
            return;
        }
        if (groupCheckCount[group] >= 2) {
            alert('同一组最多只能叠加2个地图图层');
            console.log('[LAYER_TRACE] 分组 ' + group + ' 已有 ' + groupCheckCount[group] + ' 个图层，拒绝叠加');
            return;
        }
        if (currentGroupCoord[group] !== null && currentGroupCoord[group] !== coord) {
            alert('不能叠加不同坐标系的地图');
            console.log('[LAYER_TRACE] 坐标系不一致: ' + currentGroupCoord[group] + ' vs ' + coord);
            return;
        }
        if (!layerMap[mapName]) {
            var url = urlTemplateMap[mapName];
            if (!url) {
                console.error('[LAYER_TRACE] 未找到地图 ' + mapName + ' 的 URL 模板');
                return;
            }
            layerMap[mapName] = createLayerForMap(mapName, url);
            console.log('[LAYER_TRACE] 创建图层: ' + mapName);
        }
        var layer = layerMap[mapName];
        map.addLayer(layer);
        activeLayers.push({ layer: layer, name: mapName, turn: turn });
        checkbox.classList.add('checked');
        groupCheckCount[group] += 1;
        currentGroupCoord[group] = coord;
        console.log('[LAYER_TRACE] 添加后 activeLayers (' + activeLayers.length + ' 个):');
        activeLayers.forEach(function (item, i) {
            console.log('[LAYER_TRACE]   [' + i + '] ' + item.name + ' (turn=' + item.turn + ')');
        });
        reorderLayersByTurn_DEBUG();
        bringVectorToTop();
    } else {
        var existing = layerMap[mapName];
        var index = -1;
        for (var i = 0; i < activeLayers.length; i++) {
            if (activeLayers[i].layer === existing) {
                index = i;
                break;
            }
        }
        if (index >= 0) {
            map.removeLayer(existing);
            activeLayers.splice(index, 1);
            console.log('[LAYER_TRACE] 已移除 ' + mapName + '，剩余 ' + activeLayers.length + ' 个图层');
        }
        checkbox.classList.remove('checked');
        groupCheckCount[group] -= 1;
        if (groupCheckCount[group] <= 0) {
            currentGroupCoord[group] = null;
        }
        bringVectorToTop();
    }

    verifyFinalState_DEBUG();
    notifySelectedMaps();
    console.log('[LAYER_TRACE] ========== toggleCheckbox 结束 ==========');
    console.log('');
}

function reorderLayersByTurn_DEBUG() {
    console.log('[LAYER_TRACE] ---------- reorderLayersByTurn 开始 ----------');
    console.log('[LAYER_TRACE] 排序前（从下到上）:');
    activeLayers.forEach(function (item, i) {
        console.log('[LAYER_TRACE]   [' + i + '] ' + item.name + ' (turn=' + item.turn + ')');
    });
    activeLayers.forEach(function (item) {
        map.removeLayer(item.layer);
    });
    activeLayers.sort(function (a, b) {
        var result = parseInt(b.turn, 10) - parseInt(a.turn, 10);
        console.log('[LAYER_TRACE]   比较 ' + a.name + '(turn=' + a.turn + ') 与 ' + b.name + '(turn=' + b.turn + ') => ' + result);
        return result;
    });
    console.log('[LAYER_TRACE] 排序后（从下到上）:');
    activeLayers.forEach(function (item, i) {
        console.log('[LAYER_TRACE]   [' + i + '] ' + item.name + ' (turn=' + item.turn + ')');
    });
    activeLayers.forEach(function (item, i) {
        map.addLayer(item.layer);
        console.log('[LAYER_TRACE]   添加图层 [' + i + '] ' + item.name + ' (turn=' + item.turn + ')');
    });
    console.log('[LAYER_TRACE] ---------- reorderLayersByTurn 结束 ----------');
}

function verifyFinalState_DEBUG() {
    console.log('[LAYER_TRACE] ---------- 最终状态 ----------');
    console.log('[LAYER_TRACE] activeLayers (' + activeLayers.length + ' 个，从下到上):');
    activeLayers.forEach(function (item, i) {
        console.log('[LAYER_TRACE]   [' + i + '] ' + item.name + ' (turn=' + item.turn + ')');
    });
    console.log('[LAYER_TRACE] 地图图层（从下到上）:');
    map.getLayers().getArray().forEach(function (layer, i) {
        var label = '未知';
        if (layer === vectorLayer) {
            label = '矢量绘制层';
        } else {
            activeLayers.forEach(function (item) {
                if (item.layer === layer) {
                    label = item.name + ' (turn=' + item.turn + ')';
                }
            });
        }
        console.log('[LAYER_TRACE]   [' + i + '] ' + label);
    });
    console.log('[LAYER_TRACE] 下载合成预期: tile_images 按 activeLayers 的顺序排列');
    console.log('[LAYER_TRACE]   tile_images[0] 为底图（下层），tile_images[1] 为叠加层（上层）');
    if (activeLayers.length === 2) {
        var base = activeLayers[0];
        var overlay = activeLayers[1];
        console.log('[LAYER_TRACE] 底图: ' + base.name + ' (turn=' + base.turn + ')');
        console.log('[LAYER_TRACE] 叠加层: ' + overlay.name + ' (turn=' + overlay.turn + ')');
        console.log('[LAYER_TRACE] ' + base.name + ' 位于 ' + overlay.name + ' 之下');
        if (parseInt(overlay.turn, 10) < parseInt(base.turn, 10)) {
            console.log('[LAYER_TRACE] ✓ 叠加顺序正确：注记层在上方');
        } else {
            console.error('[LAYER_TRACE] ✗ 叠加顺序错误：注记层应在上方，但实际不是');
        }
    }
}
)JS";

}  // namespace

// Decoding as UTF-8 keeps the Chinese messages intact; a Latin-1 conversion would garble them.
QString get_layer_trace_script() { return QString::fromUtf8(kBanner); }

// The returned handler accepts a selection only after the type check, the combination check, the
// limit of two layers per group and the match of coordinate systems. A refusal returns before any
// layer or counter changes, and skips notifySelectedMaps. An accepted layer is appended to
// activeLayers, which is then sorted by falling turn. Choosing turn 01 first and 02 second gives
// [01, 02]; the comparison yields 2 - 1 = 1, so the order becomes [02, 01] and 01 is drawn on top.
QString get_enhanced_toggle_function() {
  // Built on the first call and kept for the life of the program. C++ lets one thread run the
  // initialiser while others wait, so simultaneous first calls get the same finished text.
  static const QString doubled = [] {
    // When editing the script, keep its order of steps: sorting activeLayers alone does not move
    // anything on the map, so the layers are removed first and added again afterwards.
    // bringVectorToTop follows because the added layers land above the drawing layer.
    QString text = QString::fromUtf8(kToggle);
    // A format step would take a single brace for the start of a placeholder. The replacement does
    // not look again at what it inserted, so one brace becomes exactly two.
    text.replace(QLatin1Char('{'), QStringLiteral("{{"));
    // The two passes could run in either order, since neither inserts the character the other
    // looks for.
    text.replace(QLatin1Char('}'), QStringLiteral("}}"));
    return text;
  }();
  // The copy is implicitly shared: a caller that edits it, for example to halve the braces,
  // detaches and leaves the cached text unchanged.
  return doubled;
}

}  // namespace velmar::layer_trace
