#include "mdlx/kernels/activation.h"

namespace mdlx::kernels {

Isa native_isa() {
  // __builtin_cpu_supports reads libgcc's CPU model, set up before main.
  return (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) ? Isa::Avx2 : Isa::Portable;
}

Isa usable(Isa isa) { return isa == Isa::Avx2 ? native_isa() : Isa::Portable; }

}  // namespace mdlx::kernels
