// Damaged copies of a sound model: the verifier must answer every one with
// ok or an error, and whatever it accepts must be readable in full through
// the generated accessors without leaving the buffer (the sanitizer build
// turns any stray read into a failure).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "mdlx-model-file/schema_layout.h"
#include "mdlx-model-file/tests/test_models.h"
#include "mdlx-model-file/verifier.h"

namespace mdlx::model_file {
namespace {

using namespace testing;  // NOLINT
using layout::FieldLayout;
using layout::FieldType;
using layout::TableLayout;

// Reads every field of an accepted buffer through the FlatBuffers table API,
// following known union members; returns a checksum so nothing is skipped.
class ReadAll {
 public:
  std::uint64_t table(const fb::Table* t, const TableLayout& l) {
    std::uint64_t sum = 0;
    for (const FieldLayout& f : l.fields) {
      switch (f.type) {
        case FieldType::Bool:
        case FieldType::U8:
        case FieldType::I8: sum += t->GetField<std::uint8_t>(f.slot, 0); break;
        case FieldType::U16: sum += t->GetField<std::uint16_t>(f.slot, 0); break;
        case FieldType::I32:
        case FieldType::U32:
        case FieldType::F32: sum += t->GetField<std::uint32_t>(f.slot, 0); break;
        case FieldType::U64: sum += t->GetField<std::uint64_t>(f.slot, 0); break;
        case FieldType::String:
          if (auto s = t->GetPointer<const fb::String*>(f.slot)) sum += std::strlen(s->c_str()) + s->size();
          break;
        case FieldType::VecU8:
        case FieldType::VecI8:
          if (auto v = t->GetPointer<const fb::Vector<std::uint8_t>*>(f.slot)) {
            for (auto x : *v) sum += x;
          }
          break;
        case FieldType::VecI32:
        case FieldType::VecU32:
        case FieldType::VecF32:
          if (auto v = t->GetPointer<const fb::Vector<std::uint32_t>*>(f.slot)) {
            for (auto x : *v) sum += x;
          }
          break;
        case FieldType::Table:
          if (auto p = t->GetPointer<const fb::Table*>(f.slot)) sum += table(p, *f.table);
          break;
        case FieldType::TableVec:
          if (auto v = t->GetPointer<const fb::Vector<fb::Offset<fb::Table>>*>(f.slot)) {
            for (const fb::Table* e : *v) sum += table(e, *f.table);
          }
          break;
        case FieldType::Union: {
          const std::uint8_t tag = t->GetField<std::uint8_t>(f.slot - 2, 0);
          if (tag == 0 || tag > f.union_->members.size()) break;
          if (auto p = t->GetPointer<const fb::Table*>(f.slot)) {
            sum += table(p, *f.union_->members[tag - 1].table);
          }
          break;
        }
      }
    }
    return sum;
  }
};

// Verifies a damaged copy in a buffer of exactly its size.
void check(const Bytes& bytes) {
  auto r = verify_model_root(bytes);
  if (r) {
    ReadAll reader;
    volatile std::uint64_t sink = reader.table(reinterpret_cast<const fb::Table*>(*r), layout::model_root());
    (void)sink;
  } else {
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(VerifierFuzz, EveryTruncation) {
  const Bytes model = full_model();
  for (std::size_t n = 0; n < model.size(); ++n) {
    check(Bytes(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

TEST(VerifierFuzz, RandomByteChanges) {
  const Bytes model = full_model();
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<std::size_t> where(0, model.size() - 1);
  std::uniform_int_distribution<int> count(1, 6);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::uint8_t interesting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x7F, 0x80, 0xFF};
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = model;
    for (int k = count(rng); k > 0; --k) {
      const std::size_t at = where(rng);
      switch (byte(rng) % 3) {
        case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << (byte(rng) % 8)); break;
        case 1: bytes[at] = static_cast<std::uint8_t>(byte(rng)); break;
        default: bytes[at] = interesting[byte(rng) % 8]; break;
      }
    }
    check(bytes);
  }
}

}  // namespace
}  // namespace mdlx::model_file
