#include "textio/flow/channels.h"

namespace textio {

constinit text_channels channels;

}  // namespace textio
