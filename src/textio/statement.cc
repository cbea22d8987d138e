#include "textio/statement.h"

namespace textio {

constinit statement_state statement;

}  // namespace textio
