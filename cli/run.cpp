#include "cli/run.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/debug_form.h"
#include "cli/inputs.h"
#include "cli/page.h"
#include "cli/process_guards.h"
#include "core/model_source.h"
#include "core/output_file.h"
#include "core/source/source.h"
#include "support/text.h"

namespace cli {

namespace fs = std::filesystem;

namespace {

enum class FileOutcome { Processed, KeptText, NoneSelected };

// Starts f on a thread of its own, or, when no thread can be had, when its
// result is taken. Reading a page can recurse deeply, so the thread gets
// the stack-overflow guard the main thread has.
template <class F>
auto start_async(F f) {
  auto guarded = [f = std::move(f)]() mutable {
    const ThreadStackGuard guard;
    return f();
  };
  try {
    return std::async(std::launch::async, guarded);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, std::move(guarded));
  }
}

// An input opened and its first page image read ahead of their turn.
struct OpenedInput {
  core::Result<core::Source> source;
  std::optional<core::Result<core::PageImage>> first;  // when the source opened and has pages
};

// Opens the input and reads its first page on a thread of its own, so that
// this overlaps what comes before the file: loading the models, or the
// previous file's last page. The source stays where it was opened (it is
// never moved once read from).
std::future<std::unique_ptr<OpenedInput>> open_ahead(const fs::path& path, const ExtractOpts& options) {
  return start_async([path, &options] {
    auto in = std::make_unique<OpenedInput>(OpenedInput{core::open_source(path), std::nullopt});
    if (in->source && in->source->page_count() > 0) in->first = read_page_image(*in->source, 0, options);
    return in;
  });
}

// Reads one page image ahead, on a thread of its own when one can be had.
class PageReader {
 public:
  PageReader(const core::Source& source, const ExtractOpts& options,
             std::optional<core::Result<core::PageImage>> first)
      : source_(source), options_(options), first_(std::move(first)) {}

  void start(std::uint32_t index) {
    ahead_ = start_async([this, index] { return read_page_image(source_, index, options_); });
    ahead_index_ = index;
  }

  core::Result<core::PageImage> take(std::uint32_t index) {
    if (index == 0 && first_) {
      core::Result<core::PageImage> page = std::move(*first_);
      first_.reset();
      return page;
    }
    if (!ahead_.valid() || ahead_index_ != index) start(index);
    return ahead_.get();
  }

 private:
  const core::Source& source_;
  const ExtractOpts& options_;
  std::optional<core::Result<core::PageImage>> first_;
  std::future<core::Result<core::PageImage>> ahead_;  // its destructor waits for the thread
  std::uint32_t ahead_index_ = 0;
};

// on_last_page is called once the file's last page has been read.
core::Result<FileOutcome> process_file(const InputFile& input, OpenedInput& opened,
                                       const std::function<void()>& on_last_page, const Args& args,
                                       bool single, const ExtractOpts& options, const lumo::OcrEngine& engine,
                                       std::uint8_t level) {
  if (!opened.source) return support::err(std::move(opened.source).error());
  const core::Source& source = *opened.source;
  const std::uint32_t count = source.page_count();
  const std::string path = support::path_text(input.path);
  log_detail(level, "  " + path + "   " + std::to_string(count) + " page(s)");

  FileState file;
  {
    // The next page's image is read (a JPEG decoded, a page rendered) on a
    // thread of its own while this page is recognised: that work runs on
    // one core and would otherwise leave the pool waiting. Only the
    // reading thread touches the source; leaving the block waits for it.
    PageReader reader(source, options, std::move(opened.first));
    // Each page is turned, deskewed and (with --optimize) recompressed on a
    // thread of its own while the page before is recognised: that work too
    // runs on one core. (The engine reads it only after the page before, so
    // that the detection network has the pool to itself.)
    auto start = [&](std::uint32_t index) {
      core::Result<core::PageImage> page = reader.take(index);
      if (index + 1 < count) {
        reader.start(index + 1);
      } else {
        on_last_page();
      }
      // Shared, so that handing the closure to its thread copies no pixels.
      auto held = std::make_shared<core::Result<core::PageImage>>(std::move(page));
      auto first_half = [held, index, &engine, &options]() -> core::Result<StartedPage> {
        if (!*held) return support::err(std::move(*held).error());
        return start_page(std::move(**held), index, engine, options);
      };
      // Orientation detection runs the engine on the pool: beside the page
      // before's recognition it saved no time and held both pages' working
      // memory (over 400 MB), so such a page is started when its turn comes.
      if (options.rotate == core::Rotation::Auto) return std::async(std::launch::deferred, first_half);
      return start_async(first_half);
    };
    std::future<core::Result<StartedPage>> ahead;  // its destructor waits for the thread
    for (std::uint32_t index = 0; index < count; ++index) {
      if (!ahead.valid()) ahead = start(index);
      core::Result<StartedPage> started = ahead.get();
      if (!started) return support::err(std::move(started).error());
      if (index + 1 < count) ahead = start(index + 1);
      SUPPORT_TRY_VOID(finish_page(std::move(*started), engine, file, level));
    }
  }

  if (file.page_texts.empty()) {
    if (file.kept > 0) {
      log_warn(level, path + ": all " + std::to_string(file.kept) + " selected page(s) already have text");
      return FileOutcome::KeptText;
    }
    log_warn(level, path + ": no pages selected");
    return FileOutcome::NoneSelected;
  }
  if (file.kept > 0) {
    log_warn(level, path + ": " + std::to_string(file.kept) +
                        " page(s) with existing text are kept as images; their text layer is not "
                        "carried over (use --redo to recognize them again)");
  }
  if (file.outside > 0) {
    log_detail(level, "    " + std::to_string(file.outside) +
                          " page(s) outside --pages are copied without a text layer");
  }

  const fs::path out = output_path(input, args, single);
  SUPPORT_TRY_VOID(std::move(file.document).write_to(out));
  log_info(level, "  " + path + "   " + std::to_string(file.page_texts.size()) + " of " +
                      std::to_string(count) + " page(s)   " + std::to_string(file.words_total) +
                      " words   \u2192 " + support::path_text(out));

  if (args.sidecar) {
    const fs::path text_path = sidecar_path(args, out);
    SUPPORT_TRY_VOID(core::write_output_file(text_path, sidecar_text(file.page_texts)));
    log_info(level, "    text   \u2192 " + support::path_text(text_path));
  }
  return FileOutcome::Processed;
}

}  // namespace

std::string sidecar_text(const std::vector<std::string>& page_texts) {
  std::string text;
  for (std::size_t i = 0; i < page_texts.size(); ++i) {
    if (i > 0) text += "\n\f\n";
    text += page_texts[i];
  }
  text += "\n";
  return text;
}

std::string nothing_written_reason(const UnproductiveFiles& files, bool pages_given) {
  const std::size_t total = files.kept_text + files.none_selected + files.failed;
  if (files.kept_text == total) return "every page already has text; pass --force to recognize them anyway";
  if (files.none_selected == total) {
    return pages_given ? "no page was selected; --pages lies past the last page" : "no page was selected";
  }
  if (files.failed == total) return "all " + std::to_string(total) + " files failed";
  std::string parts;
  auto add = [&](std::size_t n, const char* what) {
    if (n == 0) return;
    parts += (parts.empty() ? "" : ", ") + std::to_string(n) + what;
  };
  add(files.failed, " failed");
  add(files.kept_text, " with text on every selected page");
  add(files.none_selected, " with no page selected");
  return "no file gave an output (" + parts + ")";
}

std::string batch_failure_line(const fs::path& path, const support::ErrorChain& error) {
  const std::string chain = error.joined(": ");
  const std::string shown = support::path_text(path);
  if (chain.find(shown) != std::string::npos) return chain;
  return shown + ": " + chain;
}

support::Expected<void> run(const Args& args) {
  const std::uint8_t level = verbosity_level(args.quiet, args.verbose);
  const ExtractOpts options = ExtractOpts::from_args(args);
  log_debug(level, "options: " + debug_form(options));

  const CollectedInputs inputs = SUPPORT_TRY(collect_inputs(args, level));

  // The first input is opened and its first page read while the models
  // load; each later one while the file before it finishes.
  const std::vector<InputFile>& files = inputs.files;
  std::future<std::unique_ptr<OpenedInput>> ahead;
  if (!files.empty()) ahead = open_ahead(files[0].path, options);

  const core::ModelSource models = SUPPORT_TRY(core::resolve_models(options.model_dir));
  log_detail(level, "  model   lumo (latin, " + std::string(models.label()) + ")");
  const lumo::OcrEngine engine = SUPPORT_TRY(core::load_engine(models));

  UnproductiveFiles none;
  std::size_t processed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const InputFile& input = files[i];
    if (!ahead.valid()) ahead = open_ahead(input.path, options);
    std::unique_ptr<OpenedInput> opened = ahead.get();
    // No output of the run is one of its inputs, so the next file may be
    // read while this one's output is written.
    auto open_next = [&] {
      if (i + 1 < files.size()) ahead = open_ahead(files[i + 1].path, options);
    };
    auto outcome = process_file(input, *opened, open_next, args, inputs.single, options, engine, level);
    if (!outcome) {
      support::ErrorChain error(std::move(outcome).error());
      if (inputs.files.size() == 1) return support::err(std::move(error));
      log_warn(level, batch_failure_line(input.path, error));
      ++none.failed;
      continue;
    }
    switch (*outcome) {
      case FileOutcome::Processed: ++processed; break;
      case FileOutcome::KeptText: ++none.kept_text; break;
      case FileOutcome::NoneSelected: ++none.none_selected; break;
    }
  }

  if (inputs.files.size() > 1) {
    const std::size_t skipped = none.kept_text + none.none_selected;
    std::string counts;
    if (skipped > 0) counts += ", " + std::to_string(skipped) + " skipped";
    if (none.failed > 0) counts += ", " + std::to_string(none.failed) + " failed";
    log_info(level, "  \u2713 " + std::to_string(processed) + " processed" + counts);
  }
  if (processed == 0) {
    return support::err(
        core::Error(core::Error::NothingToRecognize{nothing_written_reason(none, args.pages.has_value())}));
  }
  return support::ok;
}

}  // namespace cli
