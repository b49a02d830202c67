# All third-party packages, found once so every subsystem sees the same targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(OpenSceneGraph 3.6 REQUIRED COMPONENTS osgDB osgUtil)
pkg_check_modules(OSMESA REQUIRED IMPORTED_TARGET GLOBAL osmesa)
find_package(gflags REQUIRED)
find_package(glog 0.6 REQUIRED)
find_package(cppzmq REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PROJ 9 CONFIG REQUIRED)
find_package(assimp REQUIRED)
find_package(meshoptimizer REQUIRED)
find_package(tinyobjloader REQUIRED)
find_package(CGAL 5.5 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# OpenSceneGraph ships no imported targets: wrap the core libraries once.
add_library(vantrel_osg INTERFACE)
target_include_directories(vantrel_osg SYSTEM INTERFACE ${OPENSCENEGRAPH_INCLUDE_DIRS})
target_link_libraries(vantrel_osg INTERFACE ${OPENSCENEGRAPH_LIBRARIES})

# stb: headers in /usr/include/stb, implementations in libstb.
find_library(STB_LIBRARY stb REQUIRED)
add_library(vantrel_stb INTERFACE)
target_include_directories(vantrel_stb SYSTEM INTERFACE /usr/include/stb)
target_link_libraries(vantrel_stb INTERFACE ${STB_LIBRARY})

# glog with the flags library it parses with.
add_library(vantrel_log INTERFACE)
target_link_libraries(vantrel_log INTERFACE glog::glog gflags)
