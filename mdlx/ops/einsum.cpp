/*
 * Parses an einsum equation once, at construction, into label lists for each operand. Each run
 * then evaluates it on float, int32, int8 or uint8 tensors. evaluate makes each input a strided
 * Operand under its labels, gives ellipsis axes extra labels and folds repeated labels into
 * diagonals. It sums away labels that no one else needs with materialize and folds the operands
 * left to right with contract, which maps each pair onto batched matrix products. Finally it
 * materialises the output in its label order.
 */
#include "mdlx/ops/einsum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <type_traits>

#include "mdlx/kernels/gemm.h"
#include "mdlx/pool.h"

namespace mdlx::ops {

namespace {

// Letters take labels 0 to 51; ellipsis axes take labels from 52 up, one per broadcast axis.
constexpr int kLetters = 52;
constexpr int kEllipsis = -1;

int label_of(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return 26 + (c - 'A');
  // -2 marks a non-letter and is kept distinct from kEllipsis.
  return -2;
}

char letter_of(int label) { return static_cast<char>(label < 26 ? 'a' + label : 'A' + (label - 26)); }

std::string label_text(int label) {
  return label < kLetters ? std::string(1, letter_of(label)) : "the ellipsis";
}

// For example, "i...j" parses to [8, -1, 9].
RunResult<std::vector<int>> parse_term(std::string_view s) {
  std::vector<int> out;
  bool ellipsis = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      // A lone or doubled dot, as in "i..j", is refused.
      if (s.substr(i, 3) != "...")
        return support::err(RunError::invalid("a '.' outside \"...\" in the equation"));
      if (ellipsis) return support::err(RunError::invalid("an equation term holds \"...\" twice"));
      ellipsis = true;
      out.push_back(kEllipsis);
      i += 2;
      continue;
    }
    const int l = label_of(s[i]);
    if (l < 0)
      return support::err(
          RunError::invalid(std::string("unexpected character '") + s[i] + "' in the equation"));
    out.push_back(l);
  }
  return out;
}

bool has_ellipsis(const std::vector<int>& term) {
  return std::find(term.begin(), term.end(), kEllipsis) != term.end();
}

// Integer sums and products wrap, as in two's complement.
template <class T>
T add(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    // Sums are taken in the unsigned type, so overflow wraps instead of being undefined.
    return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
  } else {
    return a + b;
  }
}

template <class T>
T mul(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::conditional_t<sizeof(T) < sizeof(unsigned), unsigned, std::make_unsigned_t<T>>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
  } else {
    return a * b;
  }
}

// An operand as a strided view under its labels.
template <class T>
struct Operand {
  Tensor keep;  // holds the data alive
  const T* data = nullptr;
  std::vector<int> labels;
  std::vector<std::int64_t> sizes;
  std::vector<std::int64_t> strides;

  bool has(int l) const { return std::find(labels.begin(), labels.end(), l) != labels.end(); }
  // A label the operand lacks acts as size 1.
  std::int64_t size_of(int l) const {
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (labels[i] == l) return sizes[i];
    return 1;
  }
  // Whether the data lie packed, row-major, in the order of `order`.
  bool packed_as(const std::vector<int>& order) const {
    // Size-1 axes are skipped because their stride does not move any element. For example, sizes
    // [2, 3] with strides [3, 1] are packed, but strides [1, 2] are not.
    if (order != labels) return false;
    std::int64_t expect = 1;
    for (std::size_t i = labels.size(); i-- > 0;) {
      if (sizes[i] != 1 && strides[i] != expect) return false;
      expect *= sizes[i];
    }
    return true;
  }
};

// Saturates, so that sizes broadcast from several operands cannot
// overflow before the allocation refuses them.
std::int64_t product(const std::vector<std::int64_t>& v) {
  std::int64_t p = 1;
  for (std::int64_t x : v)
    if (__builtin_mul_overflow(p, x, &p)) return std::numeric_limits<std::int64_t>::max();
  return p;
}

// A new packed operand holding `op` in the label order `order`, summed over
// every label of op not in `order`.
template <class T>
RunResult<Operand<T>> materialize(const Operand<T>& op, const std::vector<int>& order) {
  std::vector<std::int64_t> ksz, kst, ssz, sst;
  // A label in order that op lacks gets size 1 and stride 0.
  for (int l : order) {
    std::int64_t st = 0, sz = 1;
    for (std::size_t i = 0; i < op.labels.size(); ++i)
      if (op.labels[i] == l) st = op.strides[i], sz = op.sizes[i];
    ksz.push_back(sz);
    kst.push_back(st);
  }
  // Every label of op not in order becomes a summed axis.
  for (std::size_t i = 0; i < op.labels.size(); ++i)
    if (std::find(order.begin(), order.end(), op.labels[i]) == order.end()) {
      ssz.push_back(op.sizes[i]);
      sst.push_back(op.strides[i]);
    }
  Operand<T> out;
  out.keep = SUPPORT_TRY(Tensor::empty(data_type_of<T>, Shape(ksz.begin(), ksz.end())));
  T* dst = out.keep.numel() ? out.keep.template mutable_data<T>() : nullptr;
  out.data = dst;
  out.labels = order;
  out.sizes = ksz;
  out.strides.assign(ksz.size(), 0);
  for (std::size_t i = ksz.size(), s = 1; i-- > 0;) {
    out.strides[i] = static_cast<std::int64_t>(s);
    s *= static_cast<std::size_t>(ksz[i]);
  }
  const std::int64_t n_out = product(ksz), n_sum = product(ssz);
  // An empty result returns with data left null.
  if (n_out == 0) return out;
  // Odometers over the kept and the summed axes.
  std::vector<std::int64_t> ki(ksz.size(), 0), si(ssz.size(), 0);
  std::int64_t koff = 0;
  for (std::int64_t o = 0; o < n_out; ++o) {
    T acc = T(0);
    std::int64_t soff = 0;
    for (std::int64_t s = 0; s < n_sum; ++s) {
      acc = add(acc, op.data[koff + soff]);
      // The innermost summed axis advances first. When it wraps, its stride times its size is
      // taken back and the next outer axis advances, so sizes [2, 3] are visited in row-major
      // order. With no summed axes n_sum is 1, and each output element copies one input element.
      for (std::size_t a = ssz.size(); a-- > 0;) {
        soff += sst[a];
        if (++si[a] < ssz[a]) break;
        soff -= sst[a] * ssz[a];
        si[a] = 0;
      }
    }
    dst[o] = acc;
    for (std::size_t a = ksz.size(); a-- > 0;) {
      koff += kst[a];
      if (++ki[a] < ksz[a]) break;
      koff -= kst[a] * ksz[a];
      ki[a] = 0;
    }
  }
  return out;
}

// One matrix of a batched product: element (i, j) at data[i * rs + j * cs].
template <class T>
struct Mat {
  const T* data;
  std::ptrdiff_t rs, cs;
};

template <class T>
void matmul(std::size_t m, std::size_t n, std::size_t k, Mat<T> a, Mat<T> b, T* c) {
  if constexpr (std::is_same_v<T, float>) {
    // An empty contraction gives zeros, so sgemm is never called with k = 0.
    if (k == 0) {
      std::fill_n(c, m * n, 0.0f);
      return;
    }
    kernels::sgemm(m, n, k, kernels::MatrixView{a.data, a.rs, a.cs}, kernels::MatrixView{b.data, b.rs, b.cs},
                   c, n);
  } else {
    // The integer path is a plain triple loop with wrapping add and mul.
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        T acc = T(0);
        for (std::size_t p = 0; p < k; ++p)
          acc = add(acc, mul(a.data[i * a.rs + p * a.cs], b.data[p * b.rs + j * b.cs]));
        c[i * n + j] = acc;
      }
  }
}

template <class T>
std::vector<int> concat(const std::vector<int>& a, const std::vector<int>& b, const std::vector<int>& c) {
  std::vector<int> out(a);
  out.insert(out.end(), b.begin(), b.end());
  out.insert(out.end(), c.begin(), c.end());
  return out;
}

// The operand as [batch, rows, cols] matrices: in place when its axes lie
// packed in that order or with rows and cols swapped, else repacked.
// `store` keeps a repacked copy alive.
template <class T>
RunResult<Mat<T>> as_matrices(const Operand<T>& op, const std::vector<int>& batch,
                              const std::vector<int>& rows, const std::vector<int>& cols, std::int64_t nr,
                              std::int64_t nc, Operand<T>& store) {
  // A dense [batch, rows, cols] layout is read with row stride nc. A dense [batch, cols, rows]
  // layout is read transposed, with column stride nr. Either way, batch i's matrix starts at data
  // + i * nr * nc.
  if (op.packed_as(concat<T>(batch, rows, cols))) return Mat<T>{op.data, nc, 1};
  if (op.packed_as(concat<T>(batch, cols, rows))) return Mat<T>{op.data, 1, nr};
  // Any other layout is copied into [batch, rows, cols] order.
  store = SUPPORT_TRY(materialize(op, concat<T>(batch, rows, cols)));
  return Mat<T>{store.data, nc, 1};
}

// A and B combined into [batch, a-only, b-only], summed over the labels
// they share that `keep` lacks.
template <class T>
RunResult<Operand<T>> contract(const Operand<T>& a0, const Operand<T>& b0, const std::vector<bool>& keep) {
  // Labels of one side only that nothing later needs are summed first.
  const auto drop_unneeded = [&](const Operand<T>& x, const Operand<T>& other) -> RunResult<Operand<T>> {
    // A label survives if later operands or the output need it, or if the other side shares it.
    std::vector<int> order;
    for (int l : x.labels)
      if (keep[static_cast<std::size_t>(l)] || other.has(l)) order.push_back(l);
    if (order.size() == x.labels.size()) return x;
    return materialize(x, order);
  };
  const Operand<T> a = SUPPORT_TRY(drop_unneeded(a0, b0));
  const Operand<T> b = SUPPORT_TRY(drop_unneeded(b0, a0));
  std::vector<int> batch, con, a_only, b_only;
  // For example, a "bij" and b "bjk" with keep {b, i, k} give batch [b], con [j], a_only [i] and
  // b_only [k], which is one [i, j] by [j, k] product per b.
  for (int l : a.labels) {
    if (!b.has(l)) {
      a_only.push_back(l);
    } else if (keep[static_cast<std::size_t>(l)]) {
      batch.push_back(l);
    } else {
      con.push_back(l);
    }
  }
  for (int l : b.labels)
    if (!a.has(l)) b_only.push_back(l);
  const auto sizes = [&](const Operand<T>& x, const std::vector<int>& ls) {
    std::vector<std::int64_t> s;
    for (int l : ls) s.push_back(x.size_of(l));
    return s;
  };
  const std::vector<std::int64_t> bs = sizes(a, batch), ms = sizes(a, a_only), ns = sizes(b, b_only);
  // Batch and contracted sizes come from a, b_only sizes from b; after broadcast stretching,
  // shared labels agree in size.
  const std::int64_t nb = product(bs), m = product(ms), k = product(sizes(a, con)), n = product(ns);
  Operand<T> out;
  out.labels = concat<T>(batch, a_only, b_only);
  out.sizes = bs;
  out.sizes.insert(out.sizes.end(), ms.begin(), ms.end());
  out.sizes.insert(out.sizes.end(), ns.begin(), ns.end());
  out.keep = SUPPORT_TRY(Tensor::empty(data_type_of<T>, Shape(out.sizes.begin(), out.sizes.end())));
  out.strides.assign(out.sizes.size(), 0);
  for (std::size_t i = out.sizes.size(), s = 1; i-- > 0;) {
    out.strides[i] = static_cast<std::int64_t>(s);
    s *= static_cast<std::size_t>(out.sizes[i]);
  }
  // An empty result returns before any product, with data left null.
  if (out.keep.numel() == 0) return out;
  T* c = out.keep.template mutable_data<T>();
  out.data = c;
  Operand<T> a_store, b_store;
  const Mat<T> am = SUPPORT_TRY(as_matrices(a, batch, a_only, con, m, k, a_store));
  const Mat<T> bm = SUPPORT_TRY(as_matrices(b, batch, con, b_only, k, n, b_store));
  const auto um = static_cast<std::size_t>(m), un = static_cast<std::size_t>(n),
             uk = static_cast<std::size_t>(k);
  // The grain aims at about 65536 multiply-adds per task. For example, m = n = k = 16 gives 4096
  // per batch, so the grain is 16 batches.
  const std::size_t grain =
      std::max<std::size_t>(1, 65536 / std::max<std::size_t>(um * un * std::max<std::size_t>(uk, 1), 1));
  pool::parallel_for(0, static_cast<std::size_t>(nb), grain, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; ++i)
      matmul<T>(um, un, uk, Mat<T>{am.data + i * um * uk, am.rs, am.cs},
                Mat<T>{bm.data + i * uk * un, bm.rs, bm.cs}, c + i * um * un);
  });
  return out;
}

template <class T>
RunResult<Tensor> evaluate(const EinsumEquation& eq, const std::vector<const Tensor*>& xs) {
  // Expand the ellipses: each operand's "..." covers its axes beyond its
  // letters, right-aligned against the widest.
  std::size_t ne = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const std::vector<int>& term = eq.inputs[i];
    // letters counts the term's entries without the ellipsis marker.
    const std::size_t letters = term.size() - (has_ellipsis(term) ? 1 : 0);
    const std::size_t rank = xs[i]->rank();
    if (has_ellipsis(term) ? rank < letters : rank != letters)
      return support::err(RunError::invalid(
          "operand " + std::to_string(i) + " has rank " + std::to_string(rank) + " but its term names " +
          std::to_string(letters) + " axes" + (has_ellipsis(term) ? " and \"...\"" : "")));
    // ne is the widest ellipsis span among the operands.
    if (has_ellipsis(term)) ne = std::max(ne, rank - letters);
  }
  const std::size_t nlabels = kLetters + ne;
  std::vector<std::int64_t> size(nlabels, -1);
  std::vector<Operand<T>> ops;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const Tensor x = xs[i]->contiguous();
    Operand<T> op;
    op.keep = x;
    op.data = x.numel() ? x.data<T>() : nullptr;
    const std::vector<int>& term = eq.inputs[i];
    const std::size_t rank = x.rank();
    std::vector<int> labels;
    for (int l : term) {
      if (l != kEllipsis) {
        labels.push_back(l);
        continue;
      }
      // This operand's k ellipsis axes take the last k of the ne labels. For example, ne = 2 and k
      // = 1 gives only label 53, aligning the axes to the right.
      const std::size_t k = rank - (term.size() - 1);
      for (std::size_t e = ne - k; e < ne; ++e) labels.push_back(static_cast<int>(kLetters + e));
    }
    // These are the strides of the dense copy x.
    std::int64_t stride = 1;
    std::vector<std::int64_t> strides(rank);
    for (std::size_t a = rank; a-- > 0;) {
      strides[a] = stride;
      stride *= x.dim(a);
    }
    for (std::size_t a = 0; a < rank; ++a) {
      const int l = labels[a];
      const std::int64_t sz = x.dim(a);
      auto& known = size[static_cast<std::size_t>(l)];
      const bool broadcast = l >= kLetters;
      // Letter labels must match exactly. Ellipsis labels accept size 1 against any size, and a
      // recorded 1 is replaced by a larger size.
      if (known < 0 || (broadcast && known == 1)) {
        known = sz;
      } else if (known != sz && !(broadcast && sz == 1)) {
        return support::err(RunError::invalid("axis " + label_text(l) + " has sizes " +
                                              std::to_string(known) + " and " + std::to_string(sz)));
      }
      // A label repeated within the operand walks its diagonal.
      auto it = std::find(op.labels.begin(), op.labels.end(), l);
      if (it != op.labels.end()) {
        const auto j = static_cast<std::size_t>(it - op.labels.begin());
        if (op.sizes[j] != sz)
          return support::err(RunError::invalid("axis " + label_text(l) + " has sizes " +
                                                std::to_string(op.sizes[j]) + " and " + std::to_string(sz)));
        // For example, "ii" on a [3, 3] tensor with strides [3, 1] becomes one axis of size 3 and
        // stride 4.
        op.strides[j] += strides[a];
        continue;
      }
      op.labels.push_back(l);
      op.sizes.push_back(sz);
      op.strides.push_back(strides[a]);
    }
    ops.push_back(std::move(op));
  }
  // Broadcast axes of size 1 stretch to the size the others give.
  for (Operand<T>& op : ops)
    for (std::size_t a = 0; a < op.labels.size(); ++a)
      if (op.labels[a] >= kLetters && op.sizes[a] == 1) {
        const std::int64_t want = size[static_cast<std::size_t>(op.labels[a])];
        // Stride 0 repeats the single element along the stretched axis.
        if (want != 1) op.sizes[a] = want, op.strides[a] = 0;
      }

  std::vector<int> out_labels;
  for (int l : eq.output) {
    if (l != kEllipsis) {
      if (size[static_cast<std::size_t>(l)] < 0)
        return support::err(RunError::invalid("output axis " + label_text(l) + " is in no input"));
      out_labels.push_back(l);
      continue;
    }
    // An output ellipsis expands to all ne broadcast labels.
    for (std::size_t e = 0; e < ne; ++e) out_labels.push_back(static_cast<int>(kLetters + e));
  }

  // needed_after[i][l]: label l is in the output or in an operand after i.
  const std::size_t n = ops.size();
  // For example, with "ij,jk,kl->il", needed_after[2] is {i, l}, needed_after[1] is {i, l, k} and
  // needed_after[0] is {i, l, j, k}.
  std::vector<std::vector<bool>> needed_after(n, std::vector<bool>(nlabels, false));
  {
    std::vector<bool> acc(nlabels, false);
    for (int l : out_labels) acc[static_cast<std::size_t>(l)] = true;
    for (std::size_t i = n; i-- > 0;) {
      needed_after[i] = acc;
      for (int l : ops[i].labels) acc[static_cast<std::size_t>(l)] = true;
    }
  }
  // Sum each operand over the labels no one else uses.
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<int> order;
    for (int l : ops[i].labels) {
      // Labels in earlier operands also count, because those operands are folded into the
      // accumulator that this operand will be contracted with.
      bool used = needed_after[i][static_cast<std::size_t>(l)];
      for (std::size_t j = 0; j < i && !used; ++j) used = ops[j].has(l);
      if (used) order.push_back(l);
    }
    if (order.size() != ops[i].labels.size()) ops[i] = SUPPORT_TRY(materialize(ops[i], order));
  }
  Operand<T> acc = std::move(ops[0]);
  // contract gets needed_after[i], so labels shared only by the accumulator and operand i are
  // summed inside the product.
  for (std::size_t i = 1; i < n; ++i) acc = SUPPORT_TRY(contract(acc, ops[i], needed_after[i]));
  // The accumulator may still be a strided, diagonal or broadcast view of an input; for example,
  // "ii->i" stays a stride-4 view until this point. The copy gives a dense result in output order.
  // The element-count check keeps the result from being a reshape of a buffer that holds more than
  // the output.
  if (!acc.packed_as(out_labels) || acc.keep.numel() != product(acc.sizes))
    acc = SUPPORT_TRY(materialize(acc, out_labels));
  Shape shape;
  for (int l : out_labels) shape.push_back(acc.size_of(l));
  return acc.keep.reshape(shape);
}

}  // namespace

RunResult<EinsumEquation> parse_einsum_equation(std::string_view equation) {
  std::string eq;
  for (char ch : equation)
    if (ch != ' ') eq.push_back(ch);
  // "->" may appear at most once.
  const std::size_t arrow = eq.find("->");
  if (arrow != std::string::npos && eq.find("->", arrow + 2) != std::string::npos)
    return support::err(RunError::invalid("the equation holds \"->\" twice"));
  const std::string lhs = eq.substr(0, arrow);
  EinsumEquation out;
  for (std::size_t start = 0;;) {
    const std::size_t comma = lhs.find(',', start);
    // When no comma remains, comma - start is huge and substr keeps the rest. An empty term, as in
    // ",i", is a rank-0 operand.
    out.inputs.push_back(SUPPORT_TRY(parse_term(std::string_view(lhs).substr(start, comma - start))));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  bool any_ellipsis = false;
  for (const auto& t : out.inputs) any_ellipsis = any_ellipsis || has_ellipsis(t);
  if (arrow != std::string::npos) {
    out.output = SUPPORT_TRY(parse_term(std::string_view(eq).substr(arrow + 2)));
    std::array<bool, kLetters> seen{};
    for (int l : out.output) {
      if (l == kEllipsis) continue;
      if (seen[static_cast<std::size_t>(l)])
        return support::err(RunError::invalid(std::string("output axis ") + letter_of(l) + " appears twice"));
      seen[static_cast<std::size_t>(l)] = true;
    }
    if (any_ellipsis && !has_ellipsis(out.output))
      return support::err(RunError::invalid("the inputs hold \"...\" but the output does not"));
  } else {
    // Implicit output: the broadcast axes, then the letters used once.
    std::array<int, kLetters> count{};
    for (const auto& t : out.inputs)
      for (int l : t)
        if (l != kEllipsis) ++count[static_cast<std::size_t>(l)];
    if (any_ellipsis) out.output.push_back(kEllipsis);
    // The loop walks ASCII from 'A' to 'z', so capitals come before lowercase and the punctuation
    // between them is skipped. Counts include repeats within one term, so "ij,jk" gives "ik" and
    // "ii" gives a scalar.
    for (char ch = 'A'; ch <= 'z'; ++ch) {
      const int l = label_of(ch);
      if (l >= 0 && count[static_cast<std::size_t>(l)] == 1) out.output.push_back(l);
    }
  }
  return out;
}

// A parse error is stored here and returned by every run.
Einsum::Einsum(EinsumParams params) : p_(std::move(params)), parsed_(parse_einsum_equation(p_.equation)) {}

RunResult<OpOutputs> Einsum::run(OpInputs& inputs, const OpContext&) const {
  if (!parsed_) return support::err(parsed_.error());
  const EinsumEquation& eq = *parsed_;
  if (inputs.size() != eq.inputs.size())
    return support::err(RunError::invalid("the equation \"" + p_.equation + "\" has " +
                                          std::to_string(eq.inputs.size()) + " operands but " +
                                          std::to_string(inputs.size()) + " inputs are given"));
  std::vector<const Tensor*> xs;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    xs.push_back(SUPPORT_TRY(inputs.tensor(i)));
    // Every operand must share the first operand's element type.
    if (xs.back()->dtype() != xs[0]->dtype())
      return support::err(RunError::wrong_type("operands differ in element type: " + xs[0]->describe() +
                                               " and " + xs.back()->describe()));
  }
  OpOutputs out;
  switch (xs[0]->dtype()) {
    case DataType::Float: out.emplace_back(SUPPORT_TRY(evaluate<float>(eq, xs))); break;
    case DataType::Int32: out.emplace_back(SUPPORT_TRY(evaluate<std::int32_t>(eq, xs))); break;
    case DataType::Int8: out.emplace_back(SUPPORT_TRY(evaluate<std::int8_t>(eq, xs))); break;
    case DataType::UInt8: out.emplace_back(SUPPORT_TRY(evaluate<std::uint8_t>(eq, xs))); break;
  }
  return out;
}

}  // namespace mdlx::ops
