// Registry readers: control flow and sequences (If, Loop, Sequence*, ConcatFromSequence, SplitToSequence).
#include "mdlx/model/op_registry_groups.h"

namespace mdlx::model {

void register_control_ops(OpRegistry& r) { (void)r; }

}  // namespace mdlx::model
