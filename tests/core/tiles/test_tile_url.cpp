/*
 * Runs three tile helpers over tables of cases: filling a tile URL template, reading a layer's
 * priority, and ordering layers by priority. Each test loops over its own local table and shares
 * no state with the others, so a new case is one more row.
 */
#include "core/tiles/tile_url.h"

#include <gtest/gtest.h>

using namespace velmar;

namespace {

TEST(TileUrl, BuildUrl) {
  struct Case {
    const char* tpl;
    int z, x, y;
    const char* want;
  };
  // {-y} counts rows from the other edge: at z=3 and y=2 it is 8 - 1 - 2 = 5. The quadkey of x=3
  // (011), y=5 (101) takes x + 2*y bit by bit: 2, 1, 3. At z=0 it is empty.
  const Case cases[] = {
      {"https://t.example/{z}/{x}/{y}.png", 3, 4, 2, "https://t.example/3/4/2.png"},
      {"https://t.example/{z}/{x}/{-y}.png", 3, 4, 2, "https://t.example/3/4/5.png"},
      {"https://t.example/{z}/{x}/{-y}/{y}", 3, 4, 2, "https://t.example/3/4/5/{y}"},  // {y} stays beside {-y}
      {"https://t.example/{-y}?z={z}", 0, 0, 0, "https://t.example/0?z=0"},
      {"https://t.example/a{q}.jpeg?g=1", 3, 3, 5, "https://t.example/a213.jpeg?g=1"},
      {"https://t.example/{quadkey}/{q}", 3, 3, 5, "https://t.example/213/213"},
      {"https://t.example/q{q}", 0, 0, 0, "https://t.example/q"},
      {"https://{s}.example/{x}_{x}?tk={tk}&l={z}", 18, 215837, 99333,
       "https://{s}.example/215837_215837?tk={tk}&l=18"},
      {"file:///D:/tiles/{z}/{x}/{y}.png", 1, 0, 1, "file:///D:/tiles/1/0/1.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_url(QString::fromUtf8(c.tpl), c.z, c.x, c.y), QString::fromUtf8(c.want)) << c.tpl;
}

TEST(TileUrl, TurnPriority) {
  struct Case {
    std::optional<QString> turn;
    const char* name;
    std::optional<int> want;
  };
  // The numbers follow the text, or 8 when it is absent, plus 10 for 底图 and minus 10 for 标注: "03"
  // gives 13, absent 标注 gives -2.
  const Case cases[] = {
      {QString("03"), "影像底图", 13},
      {QString("01"), "影像标注", -9},
      {std::nullopt, "影像底图", 18},
      {std::nullopt, "影像标注", -2},
      {std::nullopt, "OSM", 8},
      {QString("04"), "底图标注", 14},  // the base word wins
      {QString(" 12 "), "x", 12},
      {QString("-3"), "x", -3},
      {QString("ab"), "x", std::nullopt},
      {QString(""), "x", std::nullopt},
      {QString("1.5"), "x", std::nullopt},
  };
  for (const auto& c : cases) {
    QString error;
    EXPECT_EQ(turn_priority(c.turn, QString::fromUtf8(c.name), &error), c.want)
        << (c.turn ? c.turn->toStdString() : "absent") << " " << c.name;
    // An error text must appear exactly when no number comes back.
    EXPECT_EQ(error.isEmpty(), c.want.has_value());
  }
}

TEST(TileUrl, LayerOrderPutsTheHighestPriorityAtTheBottom) {
  struct Case {
    std::vector<int> priorities;
    std::vector<size_t> want;
  };
  // Results are indexes, bottom layer first, not priorities.
  const Case cases[] = {
      {{13, -9}, {0, 1}},
      {{-9, 13}, {1, 0}},
      {{8, 8}, {0, 1}},  // equal priorities keep their order
      {{-2, 18, 8, 18}, {1, 3, 2, 0}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(layer_order(c.priorities), c.want);
}

}  // namespace
