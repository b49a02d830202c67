/*
 * Lowers glog output so that only fatal messages are printed.
 */
#include <glog/logging.h>

#include "FuzzEntries.h"

namespace vantrel_fuzz {

void quietLog() { FLAGS_minloglevel = google::GLOG_FATAL; }

}  // namespace vantrel_fuzz
