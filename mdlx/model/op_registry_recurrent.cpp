// Registry readers: recurrent and tensor-algebra operators (GRU, LSTM, Einsum, GridSample).
#include "mdlx/model/op_registry_groups.h"

namespace mdlx::model {

void register_recurrent_ops(OpRegistry& r) { (void)r; }

}  // namespace mdlx::model
