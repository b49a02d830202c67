#include "app/Flags.h"

#include <gflags/gflags.h>

DEFINE_string(task, "", "任务文件");
DEFINE_string(taskname, "newtask", "任务报告名称");
DEFINE_string(taskserver, "tcp://127.0.0.1:5555", "任务报告服务器");
// Accepted for the tools that pass them; the conversion does not read them.
DEFINE_int32(pixelSize, 512, "像素大小-仅用作调试算法");
DEFINE_int32(reconDepth, 13, "重建深度-仅用作调试算法");
