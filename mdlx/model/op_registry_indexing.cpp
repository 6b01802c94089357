// Registry readers: indexing and selection (NonZero, Scatter*, Gather*, OneHot, TopK, Trilu, EyeLike, CumSum, DepthToSpace, NonMaxSuppression).
#include "mdlx/model/op_registry_groups.h"

namespace mdlx::model {

void register_indexing_ops(OpRegistry& r) { (void)r; }

}  // namespace mdlx::model
