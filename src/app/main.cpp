#include <gflags/gflags.h>
#include <glog/logging.h>

int main(int argc, char** argv) {
    google::InitGoogleLogging(argv[0]);
    gflags::SetVersionString("1.0.1");
    gflags::ParseCommandLineFlags(&argc, &argv, false);
    return 1;
}
