#include "mdlx/onnx/onnx_probe.h"

namespace mdlx::onnx {
namespace {

// The ModelProto fields a producer writes, with their wire types.
bool known_model_field(FieldTag t) {
  switch (t.field) {
    case 1:  // ir_version
    case 5:  // model_version
      return t.type == WireType::Varint;
    case 2:   // producer_name
    case 3:   // producer_version
    case 4:   // domain
    case 6:   // doc_string
    case 7:   // graph
    case 8:   // opset_import
    case 14:  // metadata_props
    case 20:  // training_info
    case 25:  // functions
      return t.type == WireType::Length;
    default: return false;
  }
}

}  // namespace

bool probe_onnx(Bytes block) {
  WireReader r(block);
  bool anchor = false;
  bool any = false;
  while (!r.done()) {
    if (r.offset() >= kOnnxProbePrefix) break;
    auto t = r.tag();
    if (!t || !known_model_field(*t)) return false;
    if (!r.skip(*t)) return false;
    if (t->field == 1 || t->field == 7) anchor = true;
    any = true;
  }
  return any && anchor;
}

}  // namespace mdlx::onnx
