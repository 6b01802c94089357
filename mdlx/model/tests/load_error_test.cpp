/*
 * Checks the errors a model load can report. Each LoadErrorKind constructor yields a tag and a
 * display message built from its payload. A LoadError wrapping a kind shows that same message,
 * with an "in node" prefix only when it is given a node name, and its cause is the payload.
 * ReadOpError messages and debug strings are checked separately, including the variant that nests
 * a whole LoadError. Each test walks a table of cases in one loop, so a new kind needs only one
 * more row.
 */
#include "mdlx/model/load_error.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace mdlx::model {
namespace {

using Tag = LoadErrorKind::Tag;

TEST(LoadErrorTest, KindMessagesFillTheirPayload) {
  struct Case {
    LoadErrorKind kind;
    Tag tag;
    const char* message;
  };
  // Most messages are the kind's prefix, a colon and the payload's own message. The two kinds
  // without a payload have a fixed text instead.
  const Case cases[] = {
      {LoadErrorKind::read_failed(support::OsError(2)), Tag::ReadFailed,
       "read error: No such file or directory (os error 2)"},
      {LoadErrorKind::invalid_header(model_file::HeaderError::TooShort), Tag::InvalidHeader,
       "invalid header: header is too short"},
      {LoadErrorKind::parse_failed("unsupported model schema version 0"), Tag::ParseFailed,
       "parse error: unsupported model schema version 0"},
      {LoadErrorKind::operator_invalid(ReadOpError::attrs_missing()), Tag::OperatorInvalid,
       "operator error: attributes are missing"},
      {LoadErrorKind::graph_error("unknown node type"), Tag::GraphError, "graph error: unknown node type"},
      {LoadErrorKind::optimize_error(support::MessageError("cycle")), Tag::OptimizeError,
       "graph optimization error: cycle"},
      {LoadErrorKind::unknown_file_type(), Tag::UnknownFileType, "unknown model file type"},
      {LoadErrorKind::external_data_error(support::MessageError("gone")), Tag::ExternalDataError,
       "external data error: gone"},
      {LoadErrorKind::format_not_enabled(), Tag::FormatNotEnabled,
       "mdlx was built without support for this model format"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind.tag(), c.tag);
    EXPECT_EQ(c.kind.message(), c.message);
    // Wrapping a kind without a node name must leave its message unchanged.
    EXPECT_EQ(LoadError(c.kind).message(), c.message);
    // The payload is the cause; the two kinds without one have none.
    EXPECT_EQ(LoadError(c.kind).cause() == nullptr,
              c.tag == Tag::UnknownFileType || c.tag == Tag::FormatNotEnabled)
        << c.message;
  }
}

TEST(LoadErrorTest, NodeNamePrefixesTheMessage) {
  const LoadError named(LoadErrorKind::unknown_file_type(), "conv_1");
  // The node name is quoted and set before the kind's full message.
  EXPECT_EQ(named.message(), "in node \"conv_1\": unknown model file type");
  EXPECT_EQ(LoadError(LoadErrorKind::unknown_file_type()).message(), "unknown model file type");
  // debug() names the kind by its tag alone and shows the node as Some("...").
  EXPECT_EQ(named.debug(), "LoadError { inner: UnknownFileType, node: Some(\"conv_1\") }");
}

TEST(LoadErrorTest, ReadOpErrorMessages) {
  // This LoadError carries the node name "add". As a subgraph payload, its whole message, prefix
  // included, follows "subgraph error: ".
  const LoadError body(LoadErrorKind::graph_error("operator input is invalid"), "add");
  struct Case {
    ReadOpError e;
    const char* message;
  };
  const Case cases[] = {
      {ReadOpError::attrs_missing(), "attributes are missing"},
      {ReadOpError::attr_error("to", "unknown value"), "error in attribute \"to\": unknown value"},
      {ReadOpError::operator_unavailable("Pad"), "Pad operator not supported or not enabled"},
      {ReadOpError::operator_unavailable(std::nullopt), "operator not supported"},
      {ReadOpError::feature_not_enabled("Dropout", "random"),
       "Dropout operator not enabled because mdlx was compiled without the \"random\" feature"},
      {ReadOpError::subgraph_error(body),
       "subgraph error: in node \"add\": graph error: operator input is invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    // No ReadOpError variant exposes a cause, not even the subgraph one that holds a LoadError.
    EXPECT_EQ(c.e.cause(), nullptr);
  }
  EXPECT_EQ(ReadOpError::attr_error("to", "unknown value").debug(),
            "AttrError { attr: \"to\", error: \"unknown value\" }");
  // The subgraph form's debug string nests the LoadError's own debug string, with the graph-error
  // payload in parentheses.
  EXPECT_EQ(ReadOpError::subgraph_error(body).debug(),
            "SubgraphError(LoadError { inner: GraphError(operator input is invalid), node: Some(\"add\") })");
}

}  // namespace
}  // namespace mdlx::model
