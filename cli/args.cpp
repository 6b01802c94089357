/*
 * Builds the command-line front end on CLI11. define_args declares every argument on a CLI::App
 * bound to a RawArgs of mostly text fields, and validators check values while parsing; their
 * descriptions reach the help through HelpFormatter as bracketed notes. parse_args runs the
 * parser, turns help, version and errors into a ParseExit, checks INPUT itself afterwards, and
 * converts RawArgs into Args. Errors go through format_parse_error, which declares the arguments
 * again on a new app only to render the usage. ExtractOpts::from_args then derives the pipeline
 * options from Args.
 */
#include "cli/args.h"

#include <limits>

#include <CLI/CLI.hpp>

#include "support/text.h"

namespace cli {

// Values stay as text so that validators see exactly what was typed. dpi and quality start from
// the default texts, so an unset option still converts.
struct RawArgs {
  std::vector<std::string> inputs;
  std::string output;
  std::string sidecar;
  bool recursive = false;
  std::string pages;
  bool deskew = false;
  std::string rotate = "0";
  std::string dpi = default_dpi();
  bool skip_text = false;
  bool force = false;
  bool redo = false;
  bool optimize = false;
  std::string quality = default_quality();
  std::string model;
  std::string lang = "latin";
  // The options whose presence is read after parsing.
  CLI::Option* output_opt = nullptr;
  CLI::Option* sidecar_opt = nullptr;
  CLI::Option* pages_opt = nullptr;
  CLI::Option* model_opt = nullptr;
  CLI::Option* quiet_opt = nullptr;
  CLI::Option* verbose_opt = nullptr;
};

namespace {

constexpr const char* kAbout = "Make any scan searchable \u2014 one command, local, no upload";
constexpr const char* kVersion = "0.1.0";

// A decimal unsigned number; the parser's own conversion would also take
// octal, hex and negative numbers.
std::optional<std::uint64_t> parse_decimal(const std::string& text) {
  // A single leading '+' is dropped, so "+42" gives 42, while "" and "+" give nullopt; "0300"
  // gives 300, read as decimal.
  std::string_view s = text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps value at most 2^32-1 before the next multiply, so the
    // 64-bit value never wraps: at most (2^32-1)*10+9.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return value;
}

// Validator descriptions become the bracketed notes of the help line.
CLI::Validator unsigned_in(std::uint32_t lo, std::uint32_t hi) {
  // For unsigned_in(50, 1200) the help note reads "range: 50 to 1200", and --dpi 40 fails with
  // "value `40` is not in 50 to 1200".
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  return CLI::Validator(
      [lo, hi, range](std::string& text) -> std::string {
        const auto v = parse_decimal(text);
        if (!v) return "invalid value `" + text + "` (expected an unsigned integer)";
        if (*v < lo || *v > hi) return "value `" + text + "` is not in " + range;
        return {};
      },
      "range: " + range);
}

// The words are compared exactly: no trimming, no case folding.
CLI::Validator one_of(std::vector<std::string> words) {
  std::string list;
  // Joins with ", ": {"auto", "0"} gives "auto, 0".
  for (const std::string& w : words) list += (list.empty() ? "" : ", ") + w;
  return CLI::Validator(
      [words, list](std::string& text) -> std::string {
        for (const std::string& w : words) {
          if (text == w) return {};
        }
        return "invalid value `" + text + "` (possible values: " + list + ")";
      },
      "possible values: " + list);
}

// The help: about text, usage, then every argument in declaration order
// with its value name, help text and bracketed notes (default, accepted
// values), help and version last.
class HelpFormatter final : public CLI::Formatter {
 public:
  // INPUT is required, though the parser is not told so (see define_args).
  std::string make_option_usage(const CLI::Option* opt) const override {
    // Appends "..." when the option takes more than one value, so the usage shows INPUT....
    return opt->get_name(true) + (opt->get_expected_max() > 1 ? "..." : "");
  }

  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode) const override {
    struct Line {
      std::string left;
      std::string right;
    };
    std::vector<Line> positionals;
    std::vector<Line> options;
    std::vector<Line> last;
    // get_type_name() joins the type name and each validator's description with ':', so "N:range:
    // 50 to 1200" splits into the value name "N" and the note "[range: 50 to 1200]".
    for (const CLI::Option* opt : app->get_options()) {
      const std::string type = opt->get_type_name();
      const std::size_t colon = type.find(':');
      std::string value = type.substr(0, colon);
      std::string notes;
      // Only options given default_str in define_args get a default note, e.g. "[default: 300]".
      if (!opt->get_default_str().empty()) notes += " [default: " + opt->get_default_str() + "]";
      // Each option has at most one validator, whose description is the rest.
      if (colon != std::string::npos) notes += " [" + type.substr(colon + 1) + "]";
      const std::string text = opt->get_description() + notes;
      if (opt->get_positional()) {
        positionals.push_back({opt->get_name(true) + (opt->get_expected_max() > 1 ? "..." : ""), text});
        continue;
      }
      std::string left;
      for (const std::string& s : opt->get_snames()) left += (left.empty() ? "-" : ", -") + s;
      // Options without a short name are padded with four spaces, the width of "-o, ", so their
      // long names line up.
      left = left.empty() ? "    " : left + ", ";
      std::string longs;
      for (const std::string& l : opt->get_lnames()) longs += (longs.empty() ? "--" : ", --") + l;
      left += longs;
      // Flags expect no value and show no value name; an option whose value is optional, like
      // --sidecar, shows it bracketed as "[PATH]".
      if (opt->get_expected_max() > 0 && !value.empty()) {
        left += opt->get_expected_min() == 0 ? " [" + value + "]" : " " + value;
      }
      // Help and version are moved to the end whatever their position among the options.
      const bool builtin = opt == app->get_help_ptr() || opt == app->get_version_ptr();
      (builtin ? last : options).push_back({left, text});
    }
    options.insert(options.end(), last.begin(), last.end());

    // One width over both sections, so all right-hand texts start in the same column, two spaces
    // after the longest left part.
    std::size_t width = 0;
    for (const auto* list : {&positionals, &options}) {
      for (const Line& l : *list) width = std::max(width, l.left.size());
    }
    const auto section = [&](const char* title, const std::vector<Line>& lines) {
      std::string out = std::string(title) + ":\n";
      for (const Line& l : lines) {
        out += "  " + l.left + std::string(width - l.left.size() + 2, ' ') + l.right + "\n";
      }
      return out;
    };
    std::string out = app->get_description() + "\n\n";
    out += make_usage(app, name) + "\n";
    out += section("Arguments", positionals) + "\n";
    out += section("Options", options);
    return out;
  }
};

// An empty description adds no note to --pages in the help; a failure uses the message of
// PageRange::parse.
CLI::Validator page_range() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        auto r = core::PageRange::parse(text);
        return r ? std::string() : r.error().message();
      },
      "");
}

core::Result<core::Rotation> parse_rotate_arg(const std::string& text) { return core::parse_rotation(text); }

core::Result<core::Lang> parse_lang_arg(const std::string& text) { return core::parse_lang(text); }

std::uint8_t saturated_count(const CLI::Option* opt) {
  // count() counts repeats, so -qqq gives 3; values above 255 are clamped to fit the uint8_t
  // fields.
  return static_cast<std::uint8_t>(std::min<std::size_t>(opt->count(), 255));
}

// Status 2, with no standard-output text.
ParseExit parse_error(const CLI::Error& e) { return ParseExit{2, {}, format_parse_error(e)}; }

}  // namespace

const std::string& default_dpi() {
  // Allocated once and never freed, so the returned reference stays valid even while other statics
  // are being destroyed.
  static const std::string* const text = new std::string(std::to_string(300));
  return *text;
}

const std::string& default_quality() {
  static const std::string* const text = new std::string(std::to_string(75));
  return *text;
}

// Declaration order is the order the help lists the arguments; raw must outlive any parse on app,
// since the options write into it.
void define_args(CLI::App& app, RawArgs& raw) {
  app.description(kAbout);
  app.formatter(std::make_shared<HelpFormatter>());
  // Flags take no "=value".
  app.option_defaults()->disable_flag_override();

  // At least one INPUT is required, but that is checked after parsing: a
  // parser that knows it would stop --sidecar from taking the word after it
  // as its path while no input has been seen.
  app.add_option("INPUT", raw.inputs, "Scanned PDFs, images, or directories (with --recursive)")
      ->type_name("");
  // The returned Option pointers are kept in raw so parse_args can read how often each was given.
  raw.output_opt = app.add_option("-o,--output", raw.output,
                                  "Output file (single input) or directory (batch / --recursive)")
                       ->type_name("PATH");
  // expected(0, 1) lets --sidecar stand alone: count is 1 and raw.sidecar stays empty, which
  // parse_args turns into a sidecar without a path.
  raw.sidecar_opt =
      app.add_option("--sidecar", raw.sidecar, "Also write the recognized plain text [default: <input>.txt]")
          ->type_name("PATH")
          ->expected(0, 1);
  app.add_flag("--recursive", raw.recursive,
               "Walk input directories recursively, mirroring the tree into --output");
  raw.pages_opt = app.add_option("--pages", raw.pages, "Pages to process: 3, 1-10, 2-")
                      ->type_name("RANGE")
                      ->check(page_range());
  app.add_flag("--deskew", raw.deskew, "Straighten a skewed page before OCR");
  app.add_option("--rotate", raw.rotate, "Rotate pages before OCR")
      ->type_name("DEG")
      ->check(one_of({"auto", "0", "90", "180", "270"}))
      ->default_str("0");
  app.add_option("--dpi", raw.dpi, "Normalize page rasters to this resolution before OCR")
      ->type_name("N")
      ->check(unsigned_in(50, 1200))
      ->default_str(default_dpi());
  auto* skip_text = app.add_flag("--skip-text", raw.skip_text,
                                 "Leave pages that already have a text layer alone [default]");
  auto* force = app.add_flag("--force", raw.force, "Recognize every page, even ones that already have text");
  auto* redo = app.add_flag("--redo", raw.redo, "Drop an existing OCR text layer and recognize again");
  // The "text-policy" group: at most one of the three.
  skip_text->excludes(force)->excludes(redo);
  force->excludes(redo);
  app.add_flag("--optimize", raw.optimize, "Recompress page images in the output PDF");
  app.add_option("--quality", raw.quality, "Quality of recompressed scans (with --optimize)")
      ->type_name("N")
      ->check(unsigned_in(1, 100))
      ->default_str(default_quality());
  raw.model_opt = app.add_option("--model", raw.model,
                                 "Directory holding the OCR models, also settable as SCANLET_MODEL_DIR "
                                 "(air-gapped / reproducible builds)")
                      ->type_name("PATH");
  app.add_option("--lang", raw.lang, "Script to recognize (v0.1: latin)")
      ->type_name("CODE")
      ->check(one_of({"latin"}))
      ->default_str("latin");
  raw.quiet_opt = app.add_flag("-q,--quiet")->description("Print less (repeat to silence warnings too)");
  raw.verbose_opt = app.add_flag("-v,--verbose")->description("Print more (repeat for debug detail)");
  // Set last so that the help lists them after the command's own arguments.
  app.set_help_flag("-h,--help", "Print help");
  // The version text is the app name and kVersion, e.g. "scanlet 0.1.0" for the app parse_args
  // builds.
  app.set_version_flag("-V,--version", app.get_name() + " " + kVersion, "Print version");
}

std::string format_parse_error(const CLI::Error& e) {
  // A new app with the same definitions, so the usage lists every argument whichever parse
  // produced the error.
  CLI::App app{"", "scanlet"};
  RawArgs raw;
  define_args(app, raw);
  std::string out = "error: ";
  out += e.what();
  out += "\n\n";
  out += HelpFormatter().make_usage(&app, app.get_name());
  out += "\nFor more information, try '--help'.\n";
  // Option texts are bytes; the message is shown as text.
  return support::utf8_lossy(out);
}

support::Result<Args, ParseExit> parse_args(int argc, const char* const* argv) {
  CLI::App app{"", "scanlet"};
  RawArgs raw;
  define_args(app, raw);
  // CLI11 reports help, version and errors by throwing, so each becomes a ParseExit instead of a
  // returned Args.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return support::err(ParseExit{0, app.help(), {}});
  } catch (const CLI::CallForAllHelp&) {
    return support::err(ParseExit{0, app.help(), {}});
  } catch (const CLI::CallForVersion& e) {
    // The exception text is the version string set in define_args; a newline is added for standard
    // output.
    return support::err(ParseExit{0, std::string(e.what()) + "\n", {}});
  } catch (const CLI::ParseError& e) {
    return support::err(parse_error(e));
  }

  // Checked here, as the comment in define_args explains, but reported through the same formatter
  // as parser errors.
  if (raw.inputs.empty()) return support::err(parse_error(CLI::RequiredError("INPUT")));

  Args args;
  for (const std::string& input : raw.inputs) args.inputs.emplace_back(input);
  if (raw.output_opt->count() > 0) args.output = raw.output;
  // An empty raw.sidecar means --sidecar was given without a path; Args then holds an empty inner
  // optional.
  if (raw.sidecar_opt->count() > 0) {
    args.sidecar.emplace();
    if (!raw.sidecar.empty()) *args.sidecar = raw.sidecar;
  }
  args.recursive = raw.recursive;
  if (raw.pages_opt->count() > 0) {
    // Already checked while parsing.
    auto pages = core::PageRange::parse(raw.pages);
    if (!pages) return support::err(parse_error(CLI::ValidationError("--pages", pages.error().message())));
    args.pages = *pages;
  }
  args.deskew = raw.deskew;
  auto rotate = parse_rotate_arg(raw.rotate);
  // The one_of validator already limits the text to auto, 0, 90, 180 or 270, so this failure path
  // is reached only if parse_rotation rejects one of those.
  if (!rotate) return support::err(parse_error(CLI::ValidationError("--rotate", rotate.error().message())));
  args.rotate = *rotate;
  // The validators guarantee a decimal in range, so value_or falls back only if that were
  // bypassed; quality is at most 100, so the uint8_t cast keeps it.
  args.dpi = static_cast<std::uint32_t>(parse_decimal(raw.dpi).value_or(300));
  args.skip_text = raw.skip_text;
  args.force = raw.force;
  args.redo = raw.redo;
  args.optimize = raw.optimize;
  args.quality = static_cast<std::uint8_t>(parse_decimal(raw.quality).value_or(75));
  if (raw.model_opt->count() > 0) args.model = raw.model;
  auto lang = parse_lang_arg(raw.lang);
  if (!lang) return support::err(parse_error(CLI::ValidationError("--lang", lang.error().message())));
  args.lang = *lang;
  args.quiet = saturated_count(raw.quiet_opt);
  args.verbose = saturated_count(raw.verbose_opt);
  return args;
}

ExtractOpts ExtractOpts::from_args(const Args& args) {
  ExtractOpts opts;
  opts.pages = args.pages;
  opts.dpi = args.dpi;
  opts.deskew = args.deskew;
  opts.rotate = args.rotate;
  // --force is checked before --redo; with neither, the policy is Skip whether or not --skip-text
  // was given.
  opts.text_policy = args.force  ? core::TextPolicy::Force
                     : args.redo ? core::TextPolicy::Redo
                                 : core::TextPolicy::Skip;
  // Fixed to Latin, the only value --lang accepts.
  opts.lang = core::Lang::Latin;
  opts.model_dir = args.model;
  opts.optimize = args.optimize;
  opts.quality = args.quality;
  return opts;
}

}  // namespace cli
