// Helpers the searchable-PDF tests share: inflating a stream we wrote, and
// a scratch folder that is removed afterwards.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/searchable/pdf_object.h"

namespace core::testing {

// The buffer holds one byte more than expected, so a stream that inflates to extra data comes back
// longer than `expected` instead of fitting exactly; anything longer still fails with a non-OK
// code. The result is cut to the bytes actually written.
inline std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& data, size_t expected) {
  std::vector<uint8_t> out(expected + 1);
  uLongf size = uLongf(out.size());
  const int rc = uncompress(out.data(), &size, data.data(), uLong(data.size()));
  EXPECT_EQ(rc, Z_OK);
  out.resize(size);
  return out;
}

// The content of a stream: inflated when it carries FlateDecode.
inline std::vector<uint8_t> stream_content(const PdfStream& s, size_t expected) {
  const PdfValue* filter = s.dict.get("Filter");
  // Only a single /FlateDecode name is inflated; an array of filters or any other filter returns
  // the stored bytes.
  if (filter && filter->as_name() && filter->as_name()->name == "FlateDecode") {
    return inflate_all(s.data, expected);
  }
  return s.data;
}

// Looks up generation 0. On failure it records a non-fatal error and returns a shared empty
// dictionary, so the test can go on checking.
inline const PdfDict& dict_of(const PdfOutDocument& doc, uint32_t number) {
  const PdfOutObject* o = doc.get(ObjectId{number, 0});
  static const PdfDict empty;
  if (!o) {
    ADD_FAILURE() << "no object " << number;
    return empty;
  }
  if (const PdfStream* s = std::get_if<PdfStream>(o)) return s->dict;
  const PdfDict* d = std::get<PdfValue>(*o).as_dict();
  if (!d) ADD_FAILURE() << "object " << number << " is not a dictionary";
  return d ? *d : empty;
}

inline const PdfStream& stream_of(const PdfOutDocument& doc, uint32_t number) {
  static const PdfStream empty;
  const PdfOutObject* o = doc.get(ObjectId{number, 0});
  const PdfStream* s = o ? std::get_if<PdfStream>(o) : nullptr;
  if (!s) ADD_FAILURE() << "object " << number << " is not a stream";
  return s ? *s : empty;
}

// Each lookup returns a value no real entry would give, so a failed expectation shows what was
// missing.
inline std::string name_of(const PdfDict& d, const char* key) {
  const PdfValue* v = d.get(key);
  return v && v->as_name() ? v->as_name()->name : "<not a name>";
}

inline int64_t int_of(const PdfDict& d, const char* key) {
  const PdfValue* v = d.get(key);
  return v && v->as_int() ? *v->as_int() : -999999;
}

inline uint32_t ref_of(const PdfDict& d, const char* key) {
  const PdfValue* v = d.get(key);
  return v && v->as_ref() ? v->as_ref()->number : 0;
}

// The folder name joins two random numbers; removal ignores errors, and copying is deleted so only
// one object removes the folder.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("scanlet-searchable-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace core::testing
