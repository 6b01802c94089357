// The ONNX probe, the external-data sources, and decoding damaged samples.
#include "mdlx/onnx/onnx_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "mdlx/onnx/external_data.h"
#include "mdlx/onnx/onnx_reader.h"
#include "mdlx/onnx/onnx_tensor_data.h"
#include "mdlx/onnx/tests/wire_encoding.h"

namespace mdlx::onnx {
namespace {

using namespace mdlx::onnx::testing;
namespace fs = std::filesystem;

const fs::path kSamples = fs::path(SCANLET_SOURCE_DIR) / "mdlx/tests/onnx_samples";

// Reads the whole file. A file that cannot be opened gives an empty Buf.
Buf file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Buf(std::istreambuf_iterator<char>(in), {});
}

// A view over b, valid only while b lives.
Bytes span(const Buf& b) { return Bytes(b.data(), b.size()); }

// A small deterministic generator, so junk is the same on every run.
struct Lcg {
  std::uint64_t s;
  // Unsigned arithmetic wraps modulo 2^64, and the shift keeps the top 31 bits of the state.
  std::uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
};

// Walks subfolders too, so the external-data samples are probed as well.
TEST(OnnxProbe, SaysYesToEveryRealSample) {
  for (const auto& e : fs::recursive_directory_iterator(kSamples)) {
    if (e.path().extension() != ".onnx") continue;
    EXPECT_TRUE(probe_onnx(span(file_bytes(e.path())))) << e.path();
  }
}

TEST(OnnxProbe, SaysNoToHeaderlessMdlxJunkAndFragments) {
  const Buf real = file_bytes(kSamples / "add_raw.onnx");
  Buf headerless = {0x0c, 0x00, 0x00, 0x00, 0x08, 0x00, 0x0c, 0x00, 0x04, 0x00, 0x08, 0x00};
  // Padding with zeros to 256 bytes means the buffer cannot be refused for being short.
  headerless.resize(256, 0x00);
  struct Case {
    const char* name;
    Buf bytes;
  } cases[] = {
      {"empty", {}},
      {"headerless mdlx (root offset 12)", headerless},
      {"headerless prefix alone", {0x0c, 0x00, 0x00, 0x00}},
      {"container magic", {'M', 'D', 'L', 'X', 0x01, 0x00, 0x00, 0x00}},
      {"text", Buf{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"zeros", Buf(64, 0)},
      {"a real file cut inside its graph", Buf(real.begin(), real.begin() + 40)},
      {"only a producer name, no ir_version or graph", sfield(2, "x")},
      {"ir_version then an unknown field", cat({vfield(1, 8), vfield(9, 1)})},
      {"ir_version then a wrong wire type", cat({vfield(1, 8), vfield(7, 1)})},
  };
  for (const Case& c : cases) EXPECT_FALSE(probe_onnx(span(c.bytes))) << c.name;

  Lcg rng{12345};
  int yes = 0;
  // 2000 buffers of 16 to 527 random bytes. The fixed seed makes the outcome the same on every
  // run.
  for (int i = 0; i < 2000; ++i) {
    Buf junk(16 + rng.next() % 512);
    for (auto& b : junk) b = static_cast<std::uint8_t>(rng.next());
    yes += probe_onnx(span(junk));
  }
  EXPECT_EQ(yes, 0);
}

TEST(OnnxProbe, LooksOnlyAtABoundedPrefix) {
  // A graph far larger than the prefix, then bytes the probe must not need.
  Buf big = cat({vfield(1, 8), lfield(7, Buf(10000, 0xee))});
  EXPECT_TRUE(probe_onnx(span(big)));
  // A string field exactly kOnnxProbePrefix long pushes the trailing 0xff bytes past the prefix.
  // The next line puts the same bytes inside it, where they are refused.
  Buf padded = cat({vfield(1, 8), sfield(6, std::string(kOnnxProbePrefix, 'd')), Buf{0xff, 0xff}});
  EXPECT_TRUE(probe_onnx(span(padded)));
  EXPECT_FALSE(probe_onnx(span(cat({vfield(1, 8), Buf{0xff, 0xff}}))));
}

// ---- External data ----

TEST(ExternalData, FolderSourceReadsInsideAndRefusesTheRest) {
  auto src = FolderExternalData::create(kSamples / "external" / "inside.onnx");
  ASSERT_TRUE(src) << src.error().message();
  // folder() is the canonical folder holding the model file.
  EXPECT_EQ((*src)->folder(), fs::canonical(kSamples / "external"));

  auto f = read_onnx_file(kSamples / "external" / "inside.onnx");
  ASSERT_TRUE(f) << f.error().message();
  const OnnxTensor& w = f->model.graph.initializers.at(0);
  EXPECT_EQ(w.storage, OnnxTensor::Storage::External);
  EXPECT_EQ(w.external.location, "weights.bin");
  EXPECT_EQ(w.external.offset, 16u);
  auto d = decode_tensor_data(w, **src);
  ASSERT_TRUE(d) << d.error().message();
  std::vector<float> v(3);
  // 12 bytes are three floats.
  std::memcpy(v.data(), d->data(), 12);
  EXPECT_EQ(v, (std::vector<float>{0.5f, -1.0f, 8.0f}));

  struct Case {
    const char* file;
    const char* error;
  } cases[] = {
      {"escape.onnx", "external data file \"../add_raw.onnx\" leaves the model's folder"},
      {"absolute.onnx", "external data file \"/etc/hostname\" is an absolute path"},
      {"out_of_range.onnx", "12 bytes at offset 20 run past its end (28 bytes)"},
      {"missing_file.onnx", "cannot open external data file \"no_such.bin\": "},
  };
  // Each model decodes, but reading its initializer fails with kind ExternalData. rfind with
  // position 0 checks that the message starts with the tensor's label.
  for (const Case& c : cases) {
    auto m = read_onnx_file(kSamples / "external" / c.file);
    ASSERT_TRUE(m) << c.file << ": " << m.error().message();
    auto r = decode_tensor_data(m->model.graph.initializers.at(0), **src);
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error().kind(), OnnxErrorKind::ExternalData) << c.file;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << c.file << ": " << r.error().message();
    EXPECT_EQ(r.error().message().rfind("tensor \"W\": ", 0), 0u) << r.error().message();
  }

  // The same tensor through the source for byte blocks is refused.
  auto refused = decode_tensor_data(w, NoExternalData{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), OnnxErrorKind::ExternalData);
  EXPECT_NE(refused.error().message().find("\"weights.bin\""), std::string::npos);
}

TEST(ExternalData, MissingModelFailsAtCreationAndLinksCannotLeave) {
  auto missing = FolderExternalData::create(kSamples / "external" / "nope.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), OnnxErrorKind::ExternalData);
  EXPECT_EQ(missing.error().errnum(), ENOENT);
  EXPECT_NE(missing.error().message().find("(os error 2)"), std::string::npos);

  // A link inside the folder that points out of it, and one that stays inside.
  char tmpl[] = "/tmp/onnx_ext_XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path dir = tmpl;
  fs::create_directory(dir / "model");
  std::ofstream(dir / "model" / "m.onnx") << "x";
  std::ofstream(dir / "secret.bin") << std::string(64, 's');
  std::ofstream(dir / "model" / "real.bin") << std::string(64, 'r');
  // out.bin is an absolute link to a file outside the model folder. in.bin is a relative link to a
  // file inside it.
  fs::create_symlink(dir / "secret.bin", dir / "model" / "out.bin");
  fs::create_symlink("real.bin", dir / "model" / "in.bin");
  fs::create_directory(dir / "model" / "sub");
  auto src = FolderExternalData::create(dir / "model" / "m.onnx");
  ASSERT_TRUE(src);
  auto out = (*src)->read({"out.bin", 0, std::nullopt}, 4);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message().find("leads outside the model's folder"), std::string::npos)
      << out.error().message();
  // Four bytes from offset 2 of 64 'r' bytes.
  auto in = (*src)->read({"in.bin", 2, std::nullopt}, 4);
  ASSERT_TRUE(in) << in.error().message();
  EXPECT_EQ(*in, Buf(4, 'r'));
  auto folder = (*src)->read({"sub", 0, std::nullopt}, 4);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find("not a regular file"), std::string::npos);
  // This offset plus 8 wraps a uint64, yet the read must still be refused as out of range.
  auto huge = (*src)->read({"real.bin", ~std::uint64_t{0} - 2, std::nullopt}, 8);
  ASSERT_FALSE(huge);  // offset + length overflows: still a bounds error
  fs::remove_all(dir);
}

// ---- Damaged samples: every fault is an error value, never a crash ----

// Decodes and, if that works, reads every initializer: either may fail.
void decode_everything(const Buf& b) {
  auto m = decode_onnx_model(span(b));
  if (!m) {
    EXPECT_FALSE(m.error().message().empty());
    return;
  }
  for (const OnnxTensor& t : m->graph.initializers) (void)decode_tensor_data(t, NoExternalData{});
}

// The end offset of the model's graph field, found with the wire reader.
std::size_t graph_end(const Buf& b) {
  WireReader r(span(b));
  while (!r.done()) {
    const FieldTag t = *r.tag();
    if (!r.skip(t)) break;
    if (t.field == 7) return r.offset();
  }
  return 0;
}

TEST(OnnxDamage, TruncationsBeforeTheGraphEndsAreErrors) {
  for (const char* name : {"add_raw.onnx", "typed_fields.onnx", "attributes.onnx", "if_subgraphs.onnx"}) {
    const Buf full = file_bytes(kSamples / name);
    const std::size_t end = graph_end(full);
    ASSERT_GT(end, 0u) << name;
    // Any cut shorter than the graph's end must fail to decode. Longer cuts may succeed, and every
    // cut goes through decode_everything.
    for (std::size_t n = 0; n < full.size(); ++n) {
      const Buf cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      auto m = decode_onnx_model(span(cut));
      if (n < end) {
        EXPECT_FALSE(m) << name << " cut to " << n << " bytes";
      }
      decode_everything(cut);
    }
  }
}

TEST(OnnxDamage, BitFlipsAndByteNoiseGiveValuesOrErrors) {
  Lcg rng{777};
  for (const char* name : {"add_raw.onnx", "typed_fields.onnx", "attributes.onnx", "if_subgraphs.onnx"}) {
    const Buf full = file_bytes(kSamples / name);
    // Every single-bit flip of the file is decoded.
    for (std::size_t bit = 0; bit < full.size() * 8; ++bit) {
      Buf b = full;
      b[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
      decode_everything(b);
    }
    // Then 300 runs, each overwriting 4 random positions with random bytes from the seeded
    // generator.
    for (int i = 0; i < 300; ++i) {
      Buf b = full;
      for (int k = 0; k < 4; ++k) b[rng.next() % b.size()] = static_cast<std::uint8_t>(rng.next());
      decode_everything(b);
    }
  }
}

}  // namespace
}  // namespace mdlx::onnx
