// Registry readers: quantisation and integer operators (QuantizeLinear, DequantizeLinear, DynamicQuantizeLinear, MatMulInteger, ConvInteger).
#include "mdlx/model/op_registry_groups.h"

namespace mdlx::model {

void register_quant_ops(OpRegistry& r) { (void)r; }

}  // namespace mdlx::model
