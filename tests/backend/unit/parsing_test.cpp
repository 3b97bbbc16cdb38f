// Decoding of request targets, the row-query language and tus metadata, case by case.

#include <gtest/gtest.h>

#include "backend/http/exchange.h"
#include "backend/http/json_body.h"
#include "backend/http/range.h"
#include "backend/http/url.h"
#include "backend/rest/query.h"
#include "backend/tus/metadata.h"

namespace kivora::backend {
namespace {

TEST(PercentDecode, DecodesValidEscapesAndKeepsStrayPercents) {
  struct Case {
    const char* encoded;
    const char* decoded;
  } cases[] = {
      {"u/g/my%20file%20100%%C3%A9.png", "u/g/my file 100%\xC3\xA9.png"},  // as Chromium sends it
      {"a%2Fb", "a/b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"a+b", "a+b"},  // '+' is a space only in queries
      {"%2e%2e", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.encoded), c.decoded) << c.encoded;
}

TEST(QueryString, FollowsFormRulesAndKeepsOrderAndRepeats) {
  const auto params = parse_query("title=eq.a+b%26c%3Dd%2Ce&id=gt.1&id=lt.5&flag&=x");
  ASSERT_EQ(params.size(), 5u);
  EXPECT_EQ(params[0].key, "title");
  EXPECT_EQ(params[0].value, "eq.a b&c=d,e");
  EXPECT_EQ(params[1].value, "gt.1");
  EXPECT_EQ(params[2].value, "lt.5");
  EXPECT_EQ(params[3].key, "flag");
  EXPECT_EQ(params[3].value, "");
  EXPECT_EQ(params[4].key, "");

  const Target target = split_target("/rest/v1/games?select=%2A");
  EXPECT_EQ(target.path, "/rest/v1/games");
  ASSERT_EQ(target.query.size(), 1u);
  EXPECT_EQ(target.query[0].value, "*");
}

TEST(SelectParser, ReadsColumnsAliasesAndNestedEmbeds) {
  auto items = parse_select(
      "*,profiles(display_name,studio_name),game_images(*),author:profiles!developer_id(id),"
      "videos:game_videos!inner(id,title)");
  ASSERT_TRUE(items) << items.error().message;
  ASSERT_EQ(items->size(), 5u);
  EXPECT_EQ((*items)[0].kind, SelectItem::Kind::all_columns);
  EXPECT_EQ((*items)[1].kind, SelectItem::Kind::embed);
  EXPECT_EQ((*items)[1].name, "profiles");
  ASSERT_EQ((*items)[1].children.size(), 2u);
  EXPECT_EQ((*items)[1].children[1].name, "studio_name");
  EXPECT_EQ((*items)[2].children[0].kind, SelectItem::Kind::all_columns);
  EXPECT_EQ((*items)[3].key(), "author");
  EXPECT_EQ((*items)[3].hint, "developer_id");
  EXPECT_TRUE((*items)[4].inner);
  EXPECT_EQ((*items)[4].key(), "videos");

  auto empty = parse_select("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(SelectParser, RefusesWhatCouldReachSqlText) {
  for (const char* text : {"id,", "profiles(id", "id)", "a\"b", "x::text", "data->a", "na me\x01",
                           ",id", "alias:*", "a:b:c(d"}) {
    EXPECT_FALSE(parse_select(text)) << text;
  }
  // A name with spaces or semicolons parses, and is then looked up as a column: no table has it.
  auto odd = parse_select("id; drop table games");
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)[0].name, "id; drop table games");
}

TEST(FilterParser, ReadsOperatorsNegationAndLists) {
  struct Case {
    const char* text;
    FilterOp op;
    bool negated;
    std::vector<std::string> values;  // for `in`, else the single value
  } cases[] = {
      {"eq.approved", FilterOp::eq, false, {"approved"}},
      {"eq.a.b", FilterOp::eq, false, {"a.b"}},
      {"eq.", FilterOp::eq, false, {""}},
      {"not.eq.x", FilterOp::eq, true, {"x"}},
      {"gte.2026-01-01", FilterOp::gte, false, {"2026-01-01"}},
      {"ilike.*kiv*", FilterOp::ilike, false, {"*kiv*"}},
      {"is.null", FilterOp::is, false, {"null"}},
      {"not.is.null", FilterOp::is, true, {"null"}},
      {"in.(1,2,3)", FilterOp::in, false, {"1", "2", "3"}},
      {"in.()", FilterOp::in, false, {}},
      // What the client sends for ['a,b','c d','e"f','g(h)','é','%']: quoted only when needed.
      {"in.(\"a,b\",c d,e\"f,\"g(h)\",\xC3\xA9,%)",
       FilterOp::in,
       false,
       {"a,b", "c d", "e\"f", "g(h)", "\xC3\xA9", "%"}},
      {"in.(\"with \\\"quote\\\"\")", FilterOp::in, false, {"with \"quote\""}},
      {"in.(\"unclosed,x)", FilterOp::in, false, {"\"unclosed", "x"}},
  };
  for (const auto& c : cases) {
    auto filter = parse_filter("col", c.text);
    ASSERT_TRUE(filter) << c.text;
    EXPECT_EQ(filter->op, c.op) << c.text;
    EXPECT_EQ(filter->negated, c.negated) << c.text;
    if (c.op == FilterOp::in) {
      EXPECT_EQ(filter->values, c.values) << c.text;
    } else {
      EXPECT_EQ(filter->value, c.values.front()) << c.text;
    }
  }
  for (const char* text : {"approved", "like", "between.1.2", "is.maybe", "in.1,2", "in.(1,2"}) {
    EXPECT_FALSE(parse_filter("col", text)) << text;
  }
}

TEST(OrderParser, ReadsDirectionsAndNullPlacement) {
  auto order = parse_order("published_at.desc,title.asc.nullslast,id,created_at.nullsfirst");
  ASSERT_TRUE(order);
  ASSERT_EQ(order->size(), 4u);
  EXPECT_TRUE((*order)[0].descending);
  EXPECT_FALSE((*order)[0].nulls_first.has_value());
  EXPECT_EQ((*order)[1].nulls_first, false);
  EXPECT_FALSE((*order)[2].descending);
  EXPECT_EQ((*order)[3].nulls_first, true);
  for (const char* text : {"id.sideways", "id.desc.asc", "a.desc.nullslast.x", "", "id;x.desc"}) {
    auto refused = parse_order(text);
    if (std::string(text) == "id;x.desc") {
      ASSERT_TRUE(refused);  // a name the catalogue will not know
      continue;
    }
    EXPECT_FALSE(refused) << text;
  }
}

TEST(RowQuery, SeparatesReservedParametersFromFilters) {
  auto query =
      parse_row_query(parse_query("select=id&status=eq.approved&order=id.desc&limit=10&offset=20&"
                                  "columns=%22game_id%22%2C%22url%22"));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->select.size(), 1u);
  ASSERT_EQ(query->filters.size(), 1u);
  EXPECT_EQ(query->filters[0].column, "status");
  EXPECT_EQ(query->limit, 10u);
  EXPECT_EQ(query->offset, 20u);
  EXPECT_EQ(query->columns, (std::vector<std::string>{"game_id", "url"}));

  for (const char* text : {"limit=-1", "limit=ten", "offset=1.5", "or=(a.eq.1,b.eq.2)",
                           "game_images.image_type=eq.cover", "status=approved"}) {
    EXPECT_FALSE(parse_row_query(parse_query(text))) << text;
  }
}

TEST(UploadMetadata, DecodesBase64ValuesAndRefusesBrokenOnes) {
  auto metadata = parse_upload_metadata(
      "bucketName Yg==,objectName dS9nL3gubXA0,contentType dmlkZW8vbXA0,cacheControl "
      "MzYwMA==,empty");
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_EQ((*metadata)["bucketName"], "b");
  EXPECT_EQ((*metadata)["objectName"], "u/g/x.mp4");
  EXPECT_EQ((*metadata)["contentType"], "video/mp4");
  EXPECT_EQ((*metadata)["cacheControl"], "3600");
  EXPECT_EQ((*metadata)["empty"], "");
  EXPECT_TRUE(parse_upload_metadata("")->empty());
  for (const char* text : {"name !!!", "a Yg==,a Yg==", "a Yg="}) {
    EXPECT_FALSE(parse_upload_metadata(text)) << text;
  }
}

}  // namespace
}  // namespace kivora::backend

namespace kivora::backend {
namespace {

TEST(ClientAddress, OnlyTheTrustedProxyNamesAnotherClient) {
  struct Case {
    const char* what;
    const char* peer;
    const char* forwarded_for;
    const char* trusted;
    const char* client;
  };
  const Case cases[] = {
      {"no proxy is trusted", "127.0.0.1", "203.0.113.9", "", "127.0.0.1"},
      {"another peer than the proxy", "127.0.0.2", "203.0.113.9", "127.0.0.1", "127.0.0.2"},
      {"the proxy's entry", "127.0.0.1", "203.0.113.9", "127.0.0.1", "203.0.113.9"},
      {"entries sent by the client are not believed", "127.0.0.1",
       "198.51.100.1, 203.0.113.9", "127.0.0.1", "203.0.113.9"},
      {"spaces around the entry", "127.0.0.1", "198.51.100.1 ,  203.0.113.9 ", "127.0.0.1",
       "203.0.113.9"},
      {"the proxy sent none", "127.0.0.1", "", "127.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(forwarded_client(c.peer, c.forwarded_for, c.trusted), c.client) << c.what;
  }
}

TEST(ByteRanges, OneRangeIsServedAndAnythingElseGetsTheWholeObject) {
  struct Case {
    const char* header;
    RangeChoice::Kind kind;
    std::uint64_t first;
    std::uint64_t last;
  };
  const Case cases[] = {
      {"bytes=0-9", RangeChoice::part, 0, 9},
      {"bytes=90-", RangeChoice::part, 90, 99},
      {"bytes=-10", RangeChoice::part, 90, 99},
      {"bytes=-500", RangeChoice::part, 0, 99},
      {"bytes=95-500", RangeChoice::part, 95, 99},
      {"Bytes= 5-6 ", RangeChoice::part, 5, 6},
      {"bytes=100-", RangeChoice::unsatisfiable, 0, 0},
      {"bytes=-0", RangeChoice::unsatisfiable, 0, 0},
      {"bytes=0-1,3-4", RangeChoice::whole, 0, 0},
      {"bytes=9-2", RangeChoice::whole, 0, 0},
      {"bytes=a-b", RangeChoice::whole, 0, 0},
      {"bytes=18446744073709551616-", RangeChoice::whole, 0, 0},
      {"items=0-9", RangeChoice::whole, 0, 0},
      {"", RangeChoice::whole, 0, 0},
  };
  for (const Case& c : cases) {
    const RangeChoice choice = choose_range(std::string_view(c.header), 100);
    EXPECT_EQ(choice.kind, c.kind) << c.header;
    if (c.kind == RangeChoice::part) {
      EXPECT_EQ(choice.range.first, c.first) << c.header;
      EXPECT_EQ(choice.range.last, c.last) << c.header;
    }
  }
  EXPECT_EQ(choose_range(std::nullopt, 100).kind, RangeChoice::whole);
  EXPECT_EQ(choose_range(std::string_view("bytes=0-"), 0).kind, RangeChoice::unsatisfiable);
}

TEST(JsonBodies, NestingIsBoundedWithoutRecursion) {
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_EQ(parse_json(deep).error(), JsonError::too_deep);
  std::string fine = std::string(32, '[') + std::string(32, ']');
  ASSERT_TRUE(parse_json(fine));
  EXPECT_EQ(json_depth(*parse_json(fine)), 32);
  EXPECT_EQ(parse_json(std::string(33, '[') + std::string(33, ']')).error(), JsonError::too_deep);
  EXPECT_EQ(parse_json("{\"a\":").error(), JsonError::invalid);
  EXPECT_EQ(json_depth(*parse_json(R"({"a":{"b":[1]}})")), 3);
}

}  // namespace
}  // namespace kivora::backend
