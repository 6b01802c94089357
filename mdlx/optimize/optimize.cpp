// The optimiser works on an index of the graph (who produces and who reads
// each node) that its edits keep up to date, and walks the operators in a
// topological order computed once per pass. Rewrites never add operator
// nodes: a fused operator takes the place of the first or the last node of
// its pattern, so the order stays valid while a pass runs. Anything the
// index cannot vouch for (a value with two producers, ids naming no node,
// a cycle) is left alone for the run to report.
#include "mdlx/optimize/optimize.h"

#include <unordered_set>

#include "mdlx/optimize/editor.h"
#include "mdlx/optimize/passes.h"
#include "mdlx/pool.h"

namespace mdlx {

namespace {
constexpr int kMaxRounds = 8;
}  // namespace

support::Result<Graph, OptimizeError> optimize(Graph graph, std::uint8_t mode, const CaptureScope* scope,
                                               OptimizeStats* stats) {
  (void)scope;
  if (mode == 2) return graph;
  if (mode > 2)
    return support::err(
        OptimizeError(OptimizeError::Kind::UnknownMode, "unknown optimisation mode " + std::to_string(mode)));
  OptimizeStats local;
  OptimizeStats& st = stats ? *stats : local;
  using namespace optimizer;
  Editor e(graph);
  for (int round = 0; round < kMaxRounds; ++round) {
    bool changed = false;
    changed |= fold_constants(e, st);
    changed |= remove_noops(e, st);
    changed |= fold_batchnorms(e, st);
    changed |= fold_conv_scales(e, st);
    changed |= find_hardswish(e, st);
    changed |= find_layernorms(e, st);
    changed |= fuse_quantized_convs(e, st);
    changed |= fuse_biases(e, st);
    changed |= fuse_activations(e, st);
    changed |= fuse_post_affines(e, st);
    if (!changed) break;
  }
  st.packed += pack_weights(graph);
  return graph;
}

std::size_t pack_weights(Graph& graph) {
  std::unordered_set<NodeId> inputs(graph.input_ids().begin(), graph.input_ids().end());
  struct Job {
    NodeId id;
    std::vector<const Tensor*> constants;
    std::shared_ptr<const Operator> packed;
  };
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < graph.node_count(); ++i) {
    const NodeId id = static_cast<NodeId>(i + 1);
    const OperatorNode* o = graph.node_mut(id)->as_operator();
    if (!o || !o->op) continue;
    std::vector<const Tensor*> constants;
    bool any = false;
    for (const std::optional<NodeId>& in : o->inputs) {
      const Node* n = in ? graph.get_node(*in) : nullptr;
      const ConstantNode* c = n && !inputs.count(*in) ? n->as_constant() : nullptr;
      const Tensor* t = c ? c->value.as_tensor() : nullptr;
      constants.push_back(t);
      any |= t != nullptr;
    }
    if (any) jobs.push_back({id, std::move(constants), nullptr});
  }
  // Packing is most of a model's load time; the operators pack independently.
  pool::parallel_for(0, jobs.size(), 1, [&](std::size_t b, std::size_t e) {
    for (std::size_t j = b; j < e; ++j)
      jobs[j].packed = graph.node_mut(jobs[j].id)->as_operator()->op->prepack(jobs[j].constants);
  });
  std::size_t replaced = 0;
  for (Job& job : jobs) {
    if (!job.packed) continue;
    graph.node_mut(job.id)->as_operator()->op = std::move(job.packed);
    ++replaced;
  }
  return replaced;
}

}  // namespace mdlx
