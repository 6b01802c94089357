// Engine construction, the runner over a runtime graph, the built-in
// alphabet and excluded labels.
#include "lumo/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumo/tests/test_network.h"
#include "mdlx/errors.h"

namespace lumo {
namespace {

using test::fixed;
using test::network;
using test::symbolic;

// Inclusive on both ends: labels(12, 96) yields 85 labels.
std::vector<std::size_t> labels(std::size_t first, std::size_t last) {
  std::vector<std::size_t> v;
  for (std::size_t k = first; k <= last; ++k) v.push_back(k);
  return v;
}

// Fixed input shape 1 x 1 x 8 x 8; echo adds its constant to each element, as
// ReturnsShapeAndOutput shows with 1.
std::unique_ptr<ModelRunner> good_detector() {
  return network(std::vector{fixed(1), fixed(1), fixed(8), fixed(8)}, test::echo(0.5f));
}
// Batch and width are symbolic and the height of 48 is fixed, which CopiesAlphabetModeAndDebug
// reads back at index 2.
std::unique_ptr<ModelRunner> good_recognizer() {
  return network(std::vector{symbolic("n"), fixed(1), fixed(48), symbolic("w")}, test::echo(0));
}

// With no models set the engine still builds, with the default alphabet, greedy decoding and no
// label exclusions. Image preparation works, while detection and recognition each fail with their
// own message.
TEST(Engine, DefaultParamsBuildAnEmptyEngine) {
  auto engine = OcrEngine::create(EngineParams{});
  ASSERT_TRUE(engine) << engine.error().message();
  EXPECT_FALSE(engine->detector());
  EXPECT_FALSE(engine->recognizer());
  EXPECT_EQ(engine->alphabet(), DEFAULT_ALPHABET);
  EXPECT_FALSE(engine->excluded_labels());
  EXPECT_EQ(engine->decode_mode(), CtcDecodeMode::greedy());
  EXPECT_FALSE(engine->debug());

  // Four bytes for a 2 x 2 image.
  auto image = engine->prepare_image(*ImageInput::from_bytes(std::vector<std::uint8_t>(4), 2, 2));
  ASSERT_TRUE(image);
  auto words = engine->detect_words(*image);
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().message(), "Detection model not loaded");
  auto lines = engine->recognize_lines(*image, {});
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().message(), "Recognition model not loaded");
}

TEST(Engine, CopiesAlphabetModeAndDebug) {
  EngineParams params;
  params.detection_model = good_detector();
  params.recognition_model = good_recognizer();
  params.alphabet = "xyz";
  params.decode_mode = CtcDecodeMode::beam_search(7);
  params.debug = true;
  auto engine = OcrEngine::create(std::move(params));
  ASSERT_TRUE(engine) << engine.error().message();
  ASSERT_TRUE(engine->detector());
  ASSERT_TRUE(engine->recognizer());
  EXPECT_EQ(engine->detector()->input_shape().size(), 4u);
  EXPECT_EQ(engine->recognizer()->input_shape()[2], fixed(48));
  // No detector parameters are set here, so these are the values the engine supplies on its own.
  EXPECT_EQ(engine->detector()->params().min_area, 100.0f);
  EXPECT_EQ(engine->detector()->params().text_threshold, 0.2f);
  EXPECT_EQ(engine->alphabet(), "xyz");
  EXPECT_EQ(engine->decode_mode(), CtcDecodeMode::beam_search(7));
  EXPECT_TRUE(engine->debug());
}

// Label k names DEFAULT_ALPHABET[k - 1], so label 0 has no character. 'E' appears twice: at 44,
// just before 'A' at 45, and again at 49 among the capitals.
TEST(Engine, DefaultAlphabetLabels) {
  ASSERT_EQ(DEFAULT_ALPHABET.size(), 96u);
  struct Case {
    std::size_t label;
    char ch;
  };
  const Case cases[] = {{1, ' '},  {2, '0'},  {11, '9'}, {12, '!'}, {26, '/'}, {27, ':'},
                        {33, '@'}, {34, '['}, {39, '`'}, {40, '{'}, {43, '~'}, {44, 'E'},
                        {45, 'A'}, {49, 'E'}, {70, 'Z'}, {71, 'a'}, {96, 'z'}};
  for (const Case& c : cases) EXPECT_EQ(DEFAULT_ALPHABET[c.label - 1], c.ch) << "label " << c.label;
}

// A label is excluded when its character is missing from allowed_chars, and labels count UTF-8
// characters, not bytes. Digits only keeps labels 2 to 11 and excludes label 1 and labels 12 to
// 96, 86 in all; dropping 'E' excludes both 44 and 49. Once allowed_chars is set, the list is
// present even when nothing is excluded.
TEST(Engine, ExcludedLabels) {
  std::string without_e;
  for (char c : DEFAULT_ALPHABET)
    if (c != 'E') without_e += c;
  std::vector<std::size_t> not_digits = labels(1, 1);
  for (std::size_t k : labels(12, 96)) not_digits.push_back(k);

  struct Case {
    const char* name;
    std::optional<std::string> alphabet;
    std::string allowed;
    std::vector<std::size_t> excluded;
  };
  const Case cases[] = {
      {"digits only", std::nullopt, "0123456789", not_digits},
      {"all but E", std::nullopt, without_e, {44, 49}},
      {"nothing allowed", std::nullopt, "", labels(1, 96)},
      {"everything allowed", std::nullopt, std::string(DEFAULT_ALPHABET), {}},
      {"multi-byte character is one label", "a\xc3\xa9", "\xc3\xa9", {1}},
      {"multi-byte character excluded", "a\xc3\xa9z", "az", {2}},
  };
  for (const Case& c : cases) {
    EngineParams params;
    params.alphabet = c.alphabet;
    params.allowed_chars = c.allowed;
    auto engine = OcrEngine::create(std::move(params));
    ASSERT_TRUE(engine) << c.name;
    ASSERT_TRUE(engine->excluded_labels()) << c.name;
    EXPECT_EQ(*engine->excluded_labels(), c.excluded) << c.name;
  }
  EXPECT_EQ(not_digits.size(), 86u);
  EXPECT_EQ(alphabet_size("a\xc3\xa9"), 2u);
}

// Among the values tried, only a first field of 1 marks beam search; 0, 2 and -1 do not.
TEST(Engine, DecodeModeTags) {
  EXPECT_TRUE((CtcDecodeMode{1, 5}.is_beam_search()));
  EXPECT_FALSE((CtcDecodeMode{0, 5}.is_beam_search()));
  EXPECT_FALSE((CtcDecodeMode{2, 5}.is_beam_search()));
  EXPECT_FALSE((CtcDecodeMode{-1, 5}.is_beam_search()));
}

// A graph whose first input names a node of the given kind.
mdlx::Graph graph_with_input(int kind) {
  mdlx::Graph g;
  mdlx::NodeId in = 0;
  if (kind == 0) in = g.add_value("input", std::nullopt, std::nullopt);  // no shape
  if (kind == 1) in = g.add_constant("c", mdlx::Tensor::scalar(1.0f));   // not a value
  if (kind == 2) in = 99;                                                // no such node
  g.set_input_ids({in});
  return g;
}

// A constant, a shapeless value and a missing node all give the same message. When both models are
// bad, the detector's error is the one reported.
TEST(Engine, ConstructionErrors) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<ModelRunner>()> detection;
    std::function<std::unique_ptr<ModelRunner>()> recognition;
    const char* message;
  };
  auto no_inputs = [] { return std::make_unique<GraphRunner>(mdlx::Graph()); };
  auto no_shape = [] { return std::make_unique<GraphRunner>(graph_with_input(0)); };
  auto constant_input = [] { return std::make_unique<GraphRunner>(graph_with_input(1)); };
  auto missing_input = [] { return std::make_unique<GraphRunner>(graph_with_input(2)); };
  const Case cases[] = {
      {"detection without inputs", no_inputs, good_recognizer, "model has no inputs"},
      {"detection input without shape", no_shape, good_recognizer,
       "model does not specify expected input shape"},
      {"detection input is a constant", constant_input, good_recognizer,
       "model does not specify expected input shape"},
      {"detection input missing", missing_input, good_recognizer,
       "model does not specify expected input shape"},
      {"recognition without inputs", good_detector, no_inputs, "model has no inputs"},
      {"both bad: detection first", no_shape, no_inputs, "model does not specify expected input shape"},
  };
  // The runners are built fresh for each case, since EngineParams takes ownership of the
  // unique_ptrs.
  for (const Case& c : cases) {
    EngineParams params;
    params.detection_model = c.detection();
    params.recognition_model = c.recognition();
    auto engine = OcrEngine::create(std::move(params));
    ASSERT_FALSE(engine) << c.name;
    EXPECT_EQ(engine.error().message(), c.message) << c.name;
  }
}

// The declared shape comes back with its symbolic dimension kept; echo(1) adds 1 to each element,
// turning {1, 2} into {2, 3}.
TEST(GraphRunner, ReturnsShapeAndOutput) {
  GraphRunner runner(test::graph(std::vector{fixed(1), symbolic("h")}, test::echo(1.0f)));
  auto shape = runner.input_shape();
  ASSERT_TRUE(shape);
  EXPECT_EQ(*shape, (std::vector{fixed(1), symbolic("h")}));
  auto out = runner.run(*mdlx::Tensor::from_vector<float>({1, 2}, {1, 2}), nullptr);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(out->to_vector<float>(), (std::vector<float>{2, 3}));
}

// A graph error comes through as the same RunError, and the outer message equals its own rather
// than wrapping it. An int32 scalar output is refused with WrongType.
TEST(GraphRunner, PassesRuntimeErrorsOn) {
  auto failing = [](const mdlx::Tensor&) -> mdlx::RunResult<mdlx::Value> {
    return support::err(mdlx::RunError::invalid("boom"));
  };
  auto ints = [](const mdlx::Tensor&) -> mdlx::RunResult<mdlx::Value> {
    return mdlx::Value(mdlx::Tensor::scalar<std::int32_t>(3));
  };
  const mdlx::Tensor x = *mdlx::Tensor::from_vector<float>({1}, {0});
  {
    GraphRunner runner(test::graph(std::vector{fixed(1)}, failing));
    auto out = runner.run(x, nullptr);
    ASSERT_FALSE(out);
    const mdlx::RunError* e = out.error().find<mdlx::RunError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(out.error().message(), e->message());
    EXPECT_NE(e->message().find("boom"), std::string::npos);
  }
  {
    GraphRunner runner(test::graph(std::vector{fixed(1)}, ints));
    auto out = runner.run(x, nullptr);
    ASSERT_FALSE(out);
    const mdlx::RunError* e = out.error().find<mdlx::RunError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind(), mdlx::RunError::Kind::WrongType);
  }
}

// The runner gets an aliasing shared_ptr into Owner. The whole Owner, extra field included,
// therefore lives as long as the runner does and is freed when the runner leaves scope.
TEST(GraphRunner, KeepsTheGraphOwnerAlive) {
  struct Owner {
    mdlx::Graph graph;
    std::vector<int> extra;
  };
  std::weak_ptr<const Owner> watch;
  {
    auto held =
        std::make_shared<const Owner>(Owner{test::graph(std::vector{fixed(1)}, test::echo(0)), {1, 2}});
    watch = held;
    GraphRunner runner(std::shared_ptr<const mdlx::Graph>(held, &held->graph));
    held.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(runner.input_shape());
  }
  EXPECT_TRUE(watch.expired());
}

// run_failed wraps a cause, prefixing the message and showing the cause's text in debug.
// wrong_output carries only its text, quoted in debug, and has no cause. An ErrorChain built from
// a ModelRunError finds it by type.
TEST(ModelRunError, MessagesAndDebugForms) {
  const ModelRunError failed =
      ModelRunError::run_failed(support::ErrorChain(mdlx::RunError::invalid("bad input")));
  EXPECT_EQ(failed.kind(), ModelRunError::Kind::RunFailed);
  EXPECT_EQ(failed.message(), "model run failed: bad input");
  EXPECT_EQ(failed.debug(), "RunFailed(bad input)");
  ASSERT_NE(failed.cause(), nullptr);
  EXPECT_EQ(failed.cause()->message(), "bad input");

  const ModelRunError wrong = ModelRunError::wrong_output("expected 3 dims");
  EXPECT_EQ(wrong.message(), "model output had unexpected type or shape: expected 3 dims");
  EXPECT_EQ(wrong.debug(), "WrongOutput(\"expected 3 dims\")");
  EXPECT_EQ(wrong.cause(), nullptr);

  const support::ErrorChain chain(wrong);
  EXPECT_NE(chain.find<ModelRunError>(), nullptr);
}

}  // namespace
}  // namespace lumo
