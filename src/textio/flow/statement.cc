/*
 * Defines the one statement record that the main flow's statements share.
 */
#include "textio/flow/statement.h"

namespace textio {

// Constant-initialized, so it holds its defaults before any code runs.
constinit statement_state statement;

}  // namespace textio
