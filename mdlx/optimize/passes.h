// The optimiser's passes, each one walk over the graph that rewrites every
// match it finds and returns whether it changed anything. optimize() runs
// them in rounds until none does.
//
// Internal to mdlx/optimize; what each matches and writes is said at the
// top of its file.
#pragma once

#include "mdlx/optimize/editor.h"
#include "mdlx/optimize/optimize.h"

namespace mdlx::optimizer {

bool fold_constants(Editor& e, OptimizeStats& st);        // fold_constants.cpp
bool remove_noops(Editor& e, OptimizeStats& st);          // remove_noops.cpp
bool fold_batchnorms(Editor& e, OptimizeStats& st);       // fold_into_conv.cpp
bool fold_conv_scales(Editor& e, OptimizeStats& st);      // fold_into_conv.cpp
bool fuse_biases(Editor& e, OptimizeStats& st);           // fuse_into_host.cpp
bool fuse_activations(Editor& e, OptimizeStats& st);      // fuse_into_host.cpp
bool fuse_post_affines(Editor& e, OptimizeStats& st);     // fuse_into_host.cpp
bool find_hardswish(Editor& e, OptimizeStats& st);        // find_hardswish.cpp
bool find_layernorms(Editor& e, OptimizeStats& st);       // find_layernorms.cpp
bool fuse_quantized_convs(Editor& e, OptimizeStats& st);  // fuse_quantized_convs.cpp

}  // namespace mdlx::optimizer
