/*
 * Each thread counts its live InputWarningScope objects; above zero, that thread's WARNING lines
 * count as about the user's input.
 */
#include "platform/util/InputWarning.h"

namespace PELK {

namespace {

thread_local int t_inputWarningScopes = 0;

}  // namespace

InputWarningScope::InputWarningScope() { ++t_inputWarningScopes; }

InputWarningScope::~InputWarningScope() { --t_inputWarningScopes; }

bool inInputWarningScope() { return t_inputWarningScopes > 0; }

}  // namespace PELK
