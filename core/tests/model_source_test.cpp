/*
 * Tests how resolve_models chooses the model pair: an explicit folder first, then the
 * SCANLET_MODEL_DIR environment variable, then the pair built into the program. Once a folder is
 * named and incomplete, there is no fallback. A fixture gives each test its own scratch folder and
 * an unset variable, and restores the caller's value afterwards. Other tests build engines with
 * load_engine from the embedded bytes and from links to the committed models. They check that a
 * load failure names the failing path with the reader's own message, that a model the engine
 * refuses becomes an Ocr error, and that ocr_error keeps only the outermost message.
 */
#include "core/model_source.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/ocr_error.h"
#include "mdlx/model/tests/model_builder.h"
#include "models/embedded_models.h"

namespace core {
namespace {

namespace fs = std::filesystem;
using mdlx::model::Model;

constexpr const char* kEnv = "SCANLET_MODEL_DIR";
// SCANLET_SOURCE_DIR is supplied to the build, and the real model files sit in its models folder.
const fs::path kCommitted = fs::path(SCANLET_SOURCE_DIR) / "models";
const fs::path kDetection = "text-detection.mdlx";
const fs::path kRecognition = "text-recognition.mdlx";

// A model file the reader accepts but whose input declares no shape, which
// the engine refuses.
std::string shapeless_model() {
  namespace t = mdlx::model::test;
  // Builds two values and one op that reads value 0 and writes value 1, with 0 as the graph's
  // input and 1 as its output; nothing gives either value a shape.
  t::fb::FlatBufferBuilder b;
  t::GraphBuilder g(b);
  g.value("x");
  g.value("y");
  g.op("id", 23, {0}, {1});
  const t::Bytes bytes = t::finish_model(b, g.finish({0}, {1}));
  return std::string(bytes.begin(), bytes.end());
}

// Each test gets its own scratch folder and a SCANLET_MODEL_DIR that starts
// unset; the caller's value is put back afterwards.
class ModelSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is saved before unsetting so that TearDown can restore it.
    if (const char* v = std::getenv(kEnv)) saved_env_ = v;
    unsetenv(kEnv);
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's name afterwards.
    std::string pattern = (fs::path(::testing::TempDir()) / "model_source_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    if (saved_env_) {
      setenv(kEnv, saved_env_->c_str(), 1);
    } else {
      unsetenv(kEnv);
    }
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A new folder below the scratch folder.
  fs::path folder(const std::string& name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // Both files present; resolving looks at nothing but their kind.
  fs::path complete(const std::string& name) const {
    const fs::path dir = folder(name);
    // One-byte files are not models. They only pass resolution, and must never reach load_engine.
    write(dir / kDetection, "d");
    write(dir / kRecognition, "r");
    return dir;
  }

  // Both files present as links to the committed models.
  fs::path linked(const std::string& name) const {
    const fs::path dir = folder(name);
    // Links point at the committed models, so the real files are used without being copied.
    fs::create_symlink(kCommitted / kDetection, dir / kDetection);
    fs::create_symlink(kCommitted / kRecognition, dir / kRecognition);
    return dir;
  }

  fs::path root_;

 private:
  std::optional<std::string> saved_env_;
};

void expect_embedded(const ModelSource& source) {
  const auto* e = source.get_if<ModelSource::Embedded>();
  ASSERT_NE(e, nullptr);
  // Comparing data pointers proves the source refers to the embedded bytes themselves rather than
  // to a copy.
  EXPECT_EQ(e->detection.data(), scanlet::models::detection_model_bytes().data());
  EXPECT_EQ(e->detection.size(), scanlet::models::detection_model_bytes().size());
  EXPECT_EQ(e->recognition.data(), scanlet::models::recognition_model_bytes().data());
  EXPECT_EQ(e->recognition.size(), scanlet::models::recognition_model_bytes().size());
  EXPECT_EQ(source.label(), "embedded");
}

void expect_explicit(const ModelSource& source, const fs::path& dir) {
  const auto* e = source.get_if<ModelSource::Explicit>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dir, dir);
  EXPECT_EQ(e->detection, dir / "text-detection.mdlx");
  EXPECT_EQ(e->recognition, dir / "text-recognition.mdlx");
  EXPECT_EQ(source.label(), "explicit");
}

void expect_not_found(const Result<ModelSource>& r, const fs::path& dir) {
  ASSERT_FALSE(r);
  const auto* e = r.error().get_if<Error::ModelNotFound>();
  ASSERT_NE(e, nullptr) << r.error().message();
  // Exactly one folder was searched, the one named, with no fallback added to the list.
  EXPECT_EQ(e->searched, std::vector<fs::path>{dir});
  EXPECT_EQ(r.error().message(), "OCR model not found (looked in: " + support::path_text(dir) + ")");
}

void expect_model_load(const Error& error, const fs::path& path, const std::string& reason) {
  const auto* e = error.get_if<Error::ModelLoad>();
  ASSERT_NE(e, nullptr) << error.message();
  EXPECT_EQ(e->path, path);
  EXPECT_EQ(e->reason, reason);
}

TEST_F(ModelSourceTest, ChoosesTheOptionThenTheEnvironmentThenTheBuiltInPair) {
  // A name that is no valid UTF-8: the environment is read as bytes.
  const fs::path from_env = complete("env\xFF");
  const fs::path from_option = complete("option");
  // The second case shows that an empty variable counts as unset and leads to the built-in pair.
  struct Case {
    const char* what;
    std::optional<fs::path> option;
    std::optional<std::string> env;
    std::optional<fs::path> want;  // absent: the built-in pair
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, std::nullopt},
      {"empty environment", std::nullopt, "", std::nullopt},
      {"environment", std::nullopt, from_env.string(), from_env},
      {"option over environment", from_option, from_env.string(), from_option},
      {"option alone", from_option, std::nullopt, from_option},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.env) {
      setenv(kEnv, c.env->c_str(), 1);
    } else {
      unsetenv(kEnv);
    }
    const Result<ModelSource> r = resolve_models(c.option);
    ASSERT_TRUE(r) << r.error().message();
    if (c.want) {
      expect_explicit(*r, *c.want);
    } else {
      expect_embedded(*r);
    }
  }
}

TEST_F(ModelSourceTest, OptionWinsEvenWhenItsFolderLacksTheModels) {
  setenv(kEnv, complete("env").c_str(), 1);
  const fs::path empty = folder("empty");
  // The option's empty folder is reported even though the folder in the environment is complete.
  expect_not_found(resolve_models(empty), empty);
}

TEST_F(ModelSourceTest, NamedFolderMustHoldBothModelsAsRegularFiles) {
  const fs::path elsewhere = root_ / "elsewhere.mdlx";
  write(elsewhere, "r");
  struct Case {
    const char* what;
    // Each case fills a fresh empty folder its own way, and found tells whether resolution should
    // succeed.
    void (*make)(const fs::path& dir, const fs::path& elsewhere);
    bool found;
  } cases[] = {
      {"empty folder", [](const fs::path&, const fs::path&) {}, false},
      {"detection only", [](const fs::path& d, const fs::path&) { write(d / kDetection, "d"); }, false},
      {"recognition only", [](const fs::path& d, const fs::path&) { write(d / kRecognition, "r"); }, false},
      {"detection is a folder",
       [](const fs::path& d, const fs::path&) {
         fs::create_directory(d / kDetection);
         write(d / kRecognition, "r");
       },
       false},
      {"recognition is a broken link",
       [](const fs::path& d, const fs::path&) {
         write(d / kDetection, "d");
         // gone.mdlx is never created, so the link dangles and does not count as a regular file.
         fs::create_symlink(d / "gone.mdlx", d / kRecognition);
       },
       false},
      {"recognition links to a file elsewhere",
       [](const fs::path& d, const fs::path& e) {
         write(d / kDetection, "d");
         // Links are followed: a regular file outside the folder counts as present.
         fs::create_symlink(e, d / kRecognition);
       },
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = folder("case" + std::to_string(n++));
    c.make(dir, elsewhere);
    const Result<ModelSource> r = resolve_models(dir);
    if (c.found) {
      ASSERT_TRUE(r) << r.error().message();
      expect_explicit(*r, dir);
    } else {
      expect_not_found(r, dir);
    }
  }
}

TEST_F(ModelSourceTest, MissingFoldersAreNotFoundWithoutFallingBack) {
  const fs::path missing = root_ / "missing";
  expect_not_found(resolve_models(missing), missing);
  // From the environment too: an incomplete folder there is no reason to
  // take the built-in pair instead.
  const fs::path half = folder("half");
  write(half / kDetection, "d");
  // half holds only the detection file, yet no built-in pair is taken in its place.
  setenv(kEnv, half.c_str(), 1);
  expect_not_found(resolve_models(std::nullopt), half);
}

TEST_F(ModelSourceTest, BuiltInPairMakesAWorkingEngine) {
  const Result<ModelSource> source = resolve_models(std::nullopt);
  ASSERT_TRUE(source);
  const Result<lumo::OcrEngine> engine = load_engine(*source);
  ASSERT_TRUE(engine) << engine.error().message();
  ASSERT_TRUE(engine->detector());
  ASSERT_TRUE(engine->recognizer());
  const auto height = engine->recognizer()->input_height();
  EXPECT_TRUE(height) << height.error().message();

  // The detection network really runs: a blank page has no words.
  const std::vector<std::uint8_t> blank(64 * 48, 255);
  const auto input = lumo::ImageInput::from_bytes(blank, 64, 48);
  ASSERT_TRUE(input);
  const auto prepared = engine->prepare_image(*input);
  ASSERT_TRUE(prepared) << prepared.error().message();
  const auto words = engine->detect_words(*prepared);
  ASSERT_TRUE(words) << words.error().message();
  // With nothing on the page, detection finds no word boxes at all.
  EXPECT_TRUE(words->empty());
}

TEST_F(ModelSourceTest, ModelFolderMakesAnEngineFromItsFiles) {
  const Result<ModelSource> source = resolve_models(linked("models"));
  ASSERT_TRUE(source);
  const Result<lumo::OcrEngine> engine = load_engine(*source);
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_TRUE(engine->detector());
  EXPECT_TRUE(engine->recognizer());
}

TEST_F(ModelSourceTest, LoadFailuresCarryThePathAndTheReadersMessage) {
  // Three bytes that no reader knows. The expected reason comes from calling the reader on them
  // directly, so the test follows the reader's wording.
  const std::vector<std::uint8_t> junk = {'n', 'o', 'p'};
  const Result<Model> bytes = load_model_bytes(junk);
  ASSERT_FALSE(bytes);
  // Byte buffers are labelled <embedded> where a file would give its path.
  expect_model_load(bytes.error(), "<embedded>", Model::from_static_bytes(junk).error().message());
  EXPECT_EQ(bytes.error().message(), "cannot load the OCR model `<embedded>`: unknown model file type");

  const fs::path garbage = root_ / "garbage.mdlx";
  write(garbage, std::string(64, '\x7f'));
  const fs::path missing = root_ / "missing.mdlx";
  // Unreadable contents and a missing file both become ModelLoad with the path and the reader's
  // message.
  for (const fs::path& path : {garbage, missing}) {
    SCOPED_TRACE(path.string());
    const Result<Model> file = load_model_file(path);
    ASSERT_FALSE(file);
    expect_model_load(file.error(), path, Model::from_path(path).error().message());
  }
}

TEST_F(ModelSourceTest, LoadEngineStopsAtTheFirstModelThatFails) {
  struct Case {
    const char* what;
    bool detection_valid;
    bool recognition_valid;
    // Detection is loaded first, so when both models are invalid, its failure is the one reported.
    const fs::path* failing;
  } cases[] = {
      {"both invalid", false, false, &kDetection},
      {"detection invalid", false, true, &kDetection},
      {"recognition invalid", true, false, &kRecognition},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = folder("case" + std::to_string(n++));
    auto make = [&](const fs::path& name, bool valid) {
      if (valid) {
        fs::create_symlink(kCommitted / name, dir / name);
      } else {
        // Invalid contents still pass resolution, which accepts any regular files under the two
        // names.
        write(dir / name, "not a model " + name.string());
      }
    };
    make(kDetection, c.detection_valid);
    make(kRecognition, c.recognition_valid);
    const Result<ModelSource> source = resolve_models(dir);
    ASSERT_TRUE(source) << source.error().message();
    const Result<lumo::OcrEngine> engine = load_engine(*source);
    ASSERT_FALSE(engine);
    const fs::path path = dir / *c.failing;
    expect_model_load(engine.error(), path, Model::from_path(path).error().message());
  }
}

TEST_F(ModelSourceTest, EngineRefusingAModelIsAnOcrError) {
  const fs::path dir = folder("shapeless");
  // The shapeless detection model passes the reader, so the failure comes from the engine and is
  // reported as Ocr, not ModelLoad.
  write(dir / kDetection, shapeless_model());
  fs::create_symlink(kCommitted / kRecognition, dir / kRecognition);
  const Result<ModelSource> source = resolve_models(dir);
  ASSERT_TRUE(source);
  const Result<lumo::OcrEngine> engine = load_engine(*source);
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().kind(), Error::Kind::Ocr);
  EXPECT_EQ(engine.error().message(), "OCR failed: model does not specify expected input shape");
}

TEST(OcrError, KeepsOnlyTheOutermostMessage) {
  // The inner message "bad tensor" is dropped, and the resulting Error keeps no cause.
  support::ErrorChain chain = support::ErrorChain::msg("bad tensor");
  chain.context("detection failed");
  const Error e = ocr_error(chain);
  ASSERT_NE(e.get_if<Error::Ocr>(), nullptr);
  EXPECT_EQ(e.get_if<Error::Ocr>()->message, "detection failed");
  EXPECT_EQ(e.message(), "OCR failed: detection failed");
  EXPECT_EQ(e.cause(), nullptr);
}

}  // namespace
}  // namespace core
