// Records whose codecs are compiled in compiled_record.cpp, as the large
// records of the models are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace pylora::json::compiled {

struct Cell {
  int32_t x = 0;
  std::string tag;
  bool operator==(const Cell&) const = default;
  static constexpr auto JsonFields() { return Fields(Field("x", &Cell::x), Field("tag", &Cell::tag)); }
};
PYLORA_JSON_CODEC(Cell);

struct Grid {
  std::vector<Cell> cells;
  std::optional<Cell> focus;
  Cell origin;
  bool operator==(const Grid&) const = default;
  static constexpr auto JsonFields() {
    return Fields(Field("cells", &Grid::cells), Field("focus", &Grid::focus), Embed(&Grid::origin));
  }
};
PYLORA_JSON_CODEC(Grid);

// Derives from a compiled record but has no compiled codec of its own: it
// must not be read or written through its base's.
struct NamedGrid : Grid {
  std::string name;
  bool operator==(const NamedGrid&) const = default;
  static constexpr auto JsonFields() { return Fields(EmbedBase<Grid>(), Field("name", &NamedGrid::name)); }
};

}  // namespace pylora::json::compiled
