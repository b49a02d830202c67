#pragma once
// Values produced by PROJ's own command-line tool, e.g.
//   echo "48.208 16.375 180" | cs2cs -f %.6f EPSG:4326 EPSG:4978
//   echo "601000 5340000 180" | cs2cs -f %.11f EPSG:32633 EPSG:4326
#include <osg/Vec3d>

namespace vantrel_test {

struct GeodeticCase {
    double longitude, latitude, height;  // degrees, metres
    osg::Vec3d earth;                     // EPSG:4978
};

inline const GeodeticCase kGeodeticCases[] = {
    {116.3, 39.9, 50.0, {-2170993.734256, 4392672.020918, 4069505.747982}},
    {151.21, -33.86, 0.0, {-4646559.141813, 2553411.526760, -3533561.878580}},
    {16.375, 48.208, 180.0, {4085880.086229, 1200602.922673, 4732454.958588}},
    {16.377, 48.209, 183.0, {4085760.550576, 1200722.733869, 4732531.299789}},
    {16.375, 48.208, 0.0, {4085764.994932, 1200569.104024, 4732320.756158}},
};

struct ProjectedCase {
    osg::Vec3d utm;          // EPSG:32633 easting, northing, height
    double longitude, latitude, height;
    osg::Vec3d earth;        // EPSG:4978, zero when not taken
};

inline const ProjectedCase kUtm33Cases[] = {
    {{601000.0, 5340000.0, 180.0}, 16.35938231655, 48.20519007065, 180.0,
     {4086430.716622, 1199554.762810, 4732246.722620}},
    {{601250.5, 5340400.25, 200.0}, 16.36284838896, 48.20875013441, 200.0, {}},
    {{611000.0, 5350000.0, 180.0}, 16.49655157739, 48.29345739776, 180.0,
     {4076526.022186, 1207255.146253, 4738782.555319}},
};

// EPSG:32756 (southern hemisphere) to EPSG:4326.
inline const ProjectedCase kUtm56SouthCase = {{334000.0, 6250000.0, 10.0}, 151.20513728430, -33.87729105514, 10.0, {}};

// One millimetre, and about a millimetre of latitude or longitude.
constexpr double kMillimetre = 1e-3;
constexpr double kMillimetreDegrees = 1e-8;

}  // namespace vantrel_test
