# Node method selection, kept pieces and the tile-set output over the octrees. Included once by the
# program's CMakeLists; paths are relative to this file.
include_guard(GLOBAL)
vantrel_library(vantrel_tiling
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/NodeMethods.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SpatialTile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TilesOutput.cpp
  PUBLIC vantrel_spatial vantrel_cesium
  PRIVATE vantrel_image vantrel_progress vantrel_log)
