// /rest/v1 over HTTP on the real schema: what each role sees and may change, the query
// language the page uses, and refusals that leave the data as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "http/harness.h"

namespace kivora::backend::testing {
namespace {

// Sends a request to the running stack and gives a JSON content type only when there is a body, so
// GET, HEAD and DELETE calls go without one. Every request in this file passes through here except
// the CORS checks, which call send directly.
Reply rest(const std::string& method, const std::string& path, const httplib::Headers& headers,
           const std::string& body = "") {
  return Stack::get().send(method, path, headers, body, body.empty() ? "" : "application/json");
}

// Takes the headers by value and returns the copy with one more entry, so a base set such as
// anon_headers() can be extended for one request and stays unchanged for the next. emplace adds
// the header beside any existing header of the same name rather than replacing it.
httplib::Headers with(httplib::Headers headers, const std::string& name, const std::string& value) {
  headers.emplace(name, value);
  return headers;
}

// Collects the title of each row of a JSON array reply in the server's order, so callers compare
// ordering as well as content. The request must select title, or a list that includes it, or the
// conversion of the missing field fails.
std::vector<std::string> titles(const Reply& reply) {
  std::vector<std::string> out;
  for (const auto& row : reply.json()) out.push_back(row["title"]);
  return out;
}

// Reads one column of a game straight through SQL, bypassing the row rules, and maps null to the
// text <null>. A null before a refused write and a null after it then compare equal. The column
// name is spliced into the SQL text, so callers pass only the fixed column names of this file.
std::string game_column(const std::string& id, const std::string& column) {
  return Stack::get().sql(
      "select coalesce(" + column + "::text, '<null>') from public.games where id = $1",
      {id})[0][0];
}

TEST(Rows, EachRoleSeesWhatTheRulesAllow) {
  Stack& stack = Stack::get();
  const Account author = stack.sign_up("author");
  const Account other = stack.sign_up("other");
  // The author owns both games but only the second is approved. The other account and a visitor
  // see only that one, while the author sees both in title order.
  const std::string pending = stack.create_game(author, "Brouillon secret");
  const std::string approved = stack.create_game(author, "Jeu public");
  stack.approve(approved);
  // The cover row is inserted through SQL, outside the row rules, so the catalogue embed below has
  // exactly one image to return.
  stack.sql(
      "insert into public.game_images (game_id, image_type, storage_path) values ($1, 'cover', "
      "$2)",
      {approved, author.id + "/" + approved + "/c.png"});

  const std::string mine =
      "/rest/v1/games?select=title&developer_id=eq." + author.id + "&order=title.asc";
  EXPECT_EQ(titles(rest("GET", mine, user_headers(author))),
            (std::vector<std::string>{"Brouillon secret", "Jeu public"}));
  EXPECT_EQ(titles(rest("GET", mine, user_headers(other))),
            (std::vector<std::string>{"Jeu public"}));
  EXPECT_EQ(titles(rest("GET", mine, anon_headers())), (std::vector<std::string>{"Jeu public"}));

  // The catalogue query of the page, exactly as the client encodes it.
  const Reply catalogue = rest(
      "GET",
      "/rest/v1/games?select=*%2Cprofiles%28display_name%2Cstudio_name%29%2Cgame_images%28*%29%2C"
      "game_videos%28*%29&id=eq." +
          approved + "&status=eq.approved&order=published_at.desc",
      with(anon_headers(), "accept-profile", "public"));
  ASSERT_EQ(catalogue.status, 200) << catalogue.text;
  // The filter on a single id gives at most one row. at(0) throws and fails the test when the
  // approved game is missing from the catalogue.
  const auto game = catalogue.json().at(0);
  // The embedded profile carries only the two columns named inside profiles(...), not the whole
  // profile row.
  EXPECT_EQ(game["profiles"],
            (nlohmann::json{{"display_name", "author"}, {"studio_name", "author studio"}}));
  ASSERT_EQ(game["game_images"].size(), 1u);
  EXPECT_EQ(game["game_images"][0]["storage_path"], author.id + "/" + approved + "/c.png");
  // A game with no videos embeds an empty array, not null.
  EXPECT_EQ(game["game_videos"], nlohmann::json::array());
  EXPECT_TRUE(game.contains("developer_notes"));

  // A visitor may not read whole profiles (only the names shown beside a game): an error, not
  // rows without the columns.
  const Reply profiles = rest("GET", "/rest/v1/profiles?select=*", anon_headers());
  // The refusal is a 401 carrying a code, not a 200 with rows stripped of columns, so the client
  // sees an error.
  EXPECT_EQ(profiles.status, 401) << profiles.text;
  EXPECT_EQ(profiles.json()["code"], "42501");
  // The pending game is simply filtered out for a visitor: an empty array, not an error as for
  // profiles above.
  EXPECT_EQ(rest("GET", "/rest/v1/games?select=id&id=eq." + pending, anon_headers()).json(),
            nlohmann::json::array());
}

TEST(Rows, ACreatorCannotModerateItsOwnGame) {
  Stack& stack = Stack::get();
  const Account creator = stack.sign_up("creator");
  const Account rival = stack.sign_up("rival");
  const std::string game = stack.create_game(creator);
  // Each case pairs a body with the column it tries to set, so the loop can read that column
  // before and after and show that the refused write left it alone. The second case mixes status
  // with published_at, and the whole update is refused.
  struct Case {
    const char* body;
    const char* column;
  } cases[] = {
      {R"({"status":"approved"})", "status"},
      {R"({"status":"approved","published_at":"2026-11-22T10:00:00Z"})", "status"},
      {R"({"featured":true})", "featured"},
      {R"({"published_at":"2026-11-22T10:00:00Z"})", "published_at"},
      {R"({"rejection_reason":"none"})", "rejection_reason"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string before = game_column(game, c.column);
    const Reply reply =
        rest("PATCH", "/rest/v1/games?id=eq." + game, user_headers(creator), c.body);
    // Every refusal must be a 403 whose body holds the code, details and hint the client reads.
    EXPECT_EQ(reply.status, 403) << reply.text;
    EXPECT_EQ(reply.json()["code"], "42501");
    EXPECT_TRUE(reply.json().contains("details") && reply.json().contains("hint"));
    EXPECT_EQ(game_column(game, c.column), before);
  }
  // Handing the game to the rival is refused the same way, and developer_id reads as before.
  const std::string owner_before = game_column(game, "developer_id");
  EXPECT_EQ(rest("PATCH", "/rest/v1/games?id=eq." + game, user_headers(creator),
                 R"({"developer_id":")" + rival.id + "\"}")
                .status,
            403);
  EXPECT_EQ(game_column(game, "developer_id"), owner_before);
  // Its own role is not its to change either.
  EXPECT_EQ(rest("PATCH", "/rest/v1/profiles?id=eq." + creator.id, user_headers(creator),
                 R"({"role":"admin"})")
                .status,
            403);
  // The role is read back through SQL, so the check does not depend on what the creator is allowed
  // to read.
  EXPECT_EQ(stack.sql("select role from public.profiles where id = $1", {creator.id})[0][0],
            "creator");

  // What a creator may change, it changes; an administrator moderates.
  EXPECT_EQ(rest("PATCH", "/rest/v1/games?id=eq." + game, user_headers(creator),
                 R"({"cover_path":")" + creator.id + "/" + game + R"(/cover.png"})")
                .status,
            204);
  // The cover path lies inside the creator's own folder, creator id then game id, the same layout
  // the other tests use.
  EXPECT_EQ(game_column(game, "cover_path"), creator.id + "/" + game + "/cover.png");
  const Account admin = stack.sign_up("admin");
  stack.make_admin(admin);
  // The administrator sets status and publication time and clears the rejection reason in one
  // update. Asking for return=representation with select=status makes the answer 200 carrying only
  // that column.
  const Reply approved = rest(
      "PATCH", "/rest/v1/games?id=eq." + game + "&select=status",
      with(user_headers(admin), "Prefer", "return=representation"),
      R"({"status":"approved","published_at":"2026-11-22T10:00:00Z","rejection_reason":null})");
  EXPECT_EQ(approved.status, 200) << approved.text;
  EXPECT_EQ(approved.json(), nlohmann::json::parse(R"([{"status":"approved"}])"));
}

TEST(Rows, BadQueriesAreRefusedInTheErrorFormatTheClientReads) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("asker");
  // Each case names the fault, the request path and headers, and the status and code the client
  // must read. The last two send no key at all and a wrong apikey.
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
    const char* code;
  } cases[] = {
      {"unknown column", "/rest/v1/games?select=id,nope", anon_headers(), 400, "42703"},
      {"unknown column in a filter", "/rest/v1/games?nope=eq.1", anon_headers(), 400, "42703"},
      {"unknown column in order", "/rest/v1/games?order=nope.desc", anon_headers(), 400, "42703"},
      {"unknown column in an embed", "/rest/v1/games?select=profiles(nope)", anon_headers(), 400,
       "42703"},
      {"unknown table", "/rest/v1/nothing_here", anon_headers(), 404, "PGRST205"},
      {"a schema's table", "/rest/v1/auth.users", anon_headers(), 404, "PGRST205"},
      {"no relationship", "/rest/v1/game_events?select=*,profiles(*)", anon_headers(), 400,
       "PGRST200"},
      {"broken select", "/rest/v1/games?select=id,profiles(display_name", anon_headers(), 400,
       "PGRST100"},
      {"broken filter", "/rest/v1/games?status=approved", anon_headers(), 400, "PGRST100"},
      {"negative limit", "/rest/v1/games?limit=-1", anon_headers(), 400, "PGRST100"},
      {"not a uuid", "/rest/v1/games?id=eq.not-a-uuid", anon_headers(), 400, "22P02"},
      {"other schema", "/rest/v1/games", with(anon_headers(), "Accept-Profile", "auth"), 406,
       "PGRST106"},
      {"no key", "/rest/v1/games", {}, 401, "PGRST000"},
      {"wrong key", "/rest/v1/games", {{"apikey", "nope"}}, 401, "PGRST000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = rest("GET", c.path, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    EXPECT_EQ(reply.json()["code"], c.code) << reply.text;
    // Whatever the status, each refusal also carries a string message beside the code.
    EXPECT_TRUE(reply.json()["message"].is_string());
  }
  (void)account;
}

TEST(Rows, NamesAndValuesNeverBecomeSql) {
  Stack& stack = Stack::get();
  const Account account = stack.sign_up("mallory");
  const std::string game = stack.create_game(account, "Cible");
  // Counts all games before the paths are sent, to show afterwards that none were removed.
  const std::string before = stack.sql("select count(*) from public.games")[0][0];
  // Each path puts SQL-looking text, percent-encoded as a browser sends it, into a filter value,
  // the select list, an order term or the table name itself.
  const char* paths[] = {
      "/rest/v1/games?select=id&title=eq.x%27%20or%20%271%27%3D%271",
      "/rest/v1/games?select=id&title=in.(%22x%27)%20or%20true%20--%22)",
      "/rest/v1/games?select=id%3Bdelete%20from%20games",
      "/rest/v1/games?select=x%22%3Adelete%20from%20games(id)",
      "/rest/v1/games?select=id&order=title%3Bdelete%20from%20games.desc",
      "/rest/v1/games%3Bdelete%20from%20games",
      "/rest/v1/games?select=id&title=like.*%27%3Bdelete%20from%20games%3B--",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const Reply reply = rest("GET", path, user_headers(account));
    // A path may be answered or refused. An answer must be an empty array, because the text only
    // matched as a literal value. Anything else must carry an error status.
    if (reply.status == 200) {
      EXPECT_EQ(reply.json(), nlohmann::json::array());  // the text was a value matching nothing
    } else {
      EXPECT_GE(reply.status, 400);
    }
  }
  // The storage path ends in text that reads like SQL. It must be accepted and stored verbatim as
  // a value.
  const Reply odd = rest("POST", "/rest/v1/game_images", user_headers(account),
                         R"({"game_id":")" + game + R"(","image_type":"cover","storage_path":")" +
                             account.id + "/" + game + R"(/x','y'); delete from games; --"})");
  EXPECT_EQ(odd.status, 201) << odd.text;
  EXPECT_EQ(
      stack.sql("select storage_path from public.game_images where game_id = $1", {game})[0][0],
      account.id + "/" + game + "/x','y'); delete from games; --");
  // The game count still equals the one taken before the paths, so no text ran as a statement.
  EXPECT_EQ(stack.sql("select count(*) from public.games")[0][0], before);
}

TEST(Rows, FiltersOrderPagingCountAndSingleObjects) {
  Stack& stack = Stack::get();
  const Account author = stack.sign_up("lister");
  // The titles hold a comma, a space, a double quote, parentheses and escaped UTF-8 bytes, the
  // characters the query language treats specially or that need encoding.
  const char* names[] = {"a,b", "c d", "e\"f", "g(h)", "\xC3\xA9t\xC3\xA9"};
  std::vector<std::string> ids;
  for (const char* name : names) {
    ids.push_back(stack.create_game(author, name));
    stack.approve(ids.back());
  }
  // One approved game without a publication time: descending order puts it first.
  stack.sql("update public.games set published_at = null where id = $1", {ids[2]});
  // ids[0], "a,b", is published 100 seconds after now, later than the others. It therefore leads a
  // descending order once the null time of ids[2] is put last.
  stack.sql(
      "update public.games set published_at = now() + make_interval(secs => $2::int) where id = $1",
      {ids[0], "100"});
  const std::string mine = "/rest/v1/games?select=title&developer_id=eq." + author.id;

  // The in list quotes the values that hold a comma or parentheses, and all five titles must come
  // back.
  const Reply listed = rest(
      "GET",
      mine + "&title=in.%28%22a%2Cb%22%2Cc+d%2Ce%22f%2C%22g%28h%29%22%2C%C3%A9t%C3%A9%2C%25%29",
      anon_headers());
  EXPECT_EQ(listed.json().size(), 5u) << listed.text;
  // An empty in list matches no row rather than failing.
  EXPECT_EQ(rest("GET", mine + "&title=in.%28%29", anon_headers()).json(), nlohmann::json::array());
  EXPECT_EQ(titles(rest("GET", mine + "&title=eq.c+d", anon_headers())),
            (std::vector<std::string>{"c d"}));
  // not.in with four of the titles leaves only the fifth.
  EXPECT_EQ(
      titles(rest("GET", mine + "&title=not.in.(%22a,b%22,c+d,e%22f,%22g(h)%22)", anon_headers())),
      (std::vector<std::string>{"\xC3\xA9t\xC3\xA9"}));

  // Descending order puts the null published_at of e"f first. With nullslast, a,b, the latest
  // time, leads and e"f ends the list.
  EXPECT_EQ(titles(rest("GET", mine + "&order=published_at.desc", anon_headers())).front(), "e\"f");
  EXPECT_EQ(titles(rest("GET", mine + "&order=published_at.desc.nullslast", anon_headers()))[0],
            "a,b");
  EXPECT_EQ(titles(rest("GET", mine + "&order=published_at.desc.nullslast", anon_headers())).back(),
            "e\"f");

  // In title order, offset 1 with limit 2 skips a,b and returns c d and e"f. With count=exact,
  // Content-Range gives the zero-based first and last index and the total, 1-2/5. The status is
  // 206 because only part of the five rows is returned.
  const Reply page = rest("GET", mine + "&order=title.asc&limit=2&offset=1",
                          with(anon_headers(), "Prefer", "count=exact"));
  EXPECT_EQ(page.status, 206);
  EXPECT_EQ(page.header("Content-Range"), "1-2/5");
  EXPECT_EQ(titles(page), (std::vector<std::string>{"c d", "e\"f"}));
  // A page further on, with embeds and an order on columns it does not show: the rows and the
  // order of the whole list, each with its embeds.
  const std::string embedded =
      "/rest/v1/games?select=title,profiles(studio_name),game_images(storage_path)&developer_id=eq." +
      author.id + "&order=published_at.desc.nullslast,id.asc";
  // The whole list, fetched without paging, is the reference for the page below.
  const std::vector<std::string> whole = titles(rest("GET", embedded, anon_headers()));
  const Reply further = rest("GET", embedded + "&limit=3&offset=1", anon_headers());
  // Offset 1 with limit 3 must give positions 1 to 3 of the whole list. This shows that the order
  // on published_at, a column the select does not show, holds across paging; id.asc breaks ties.
  EXPECT_EQ(titles(further), std::vector<std::string>(whole.begin() + 1, whole.begin() + 4));
  for (const auto& row : further.json()) {
    EXPECT_TRUE(row.contains("profiles") && row["game_images"].is_array()) << row.dump();
  }
  const Reply counted = rest("HEAD", "/rest/v1/games?select=*&developer_id=eq." + author.id,
                             with(anon_headers(), "Prefer", "count=exact"));
  EXPECT_EQ(counted.status, 200);
  EXPECT_EQ(counted.header("Content-Range"), "*/5");
  EXPECT_TRUE(counted.text.empty());

  // With this Accept header the reply is one object rather than an array. ids[1] is the game
  // titled c d.
  const auto single = with(anon_headers(), "Accept", "application/vnd.pgrst.object+json");
  const Reply one = rest("GET", "/rest/v1/games?select=title&id=eq." + ids[1], single);
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.json(), (nlohmann::json{{"title", "c d"}}));
  // The first path compares game ids with a profile id and matches no game, while the second
  // matches five. Zero rows and several rows both answer 406.
  for (const std::string& path : {"/rest/v1/games?select=title&id=eq." + author.id, mine}) {
    const Reply refused = rest("GET", path, single);
    EXPECT_EQ(refused.status, 406) << path;
    EXPECT_EQ(refused.json()["code"], "PGRST116");
  }
}

// A to-one embed inside another, the way a page lists pictures with their game and its creator:
// each row carries its own objects, with and without an offset.
TEST(Rows, ToOneEmbedsCarryTheirOwnRowsAtEveryDepth) {
  Stack& stack = Stack::get();
  const Account first = stack.sign_up("embed-one");
  const Account second = stack.sign_up("embed-two");
  // There are two accounts and three games, the first account owning two. Each image must carry
  // its own game and creator, not a neighbour's.
  const std::vector<std::tuple<Account, std::string, std::string>> games{
      {first, "embed-one", "Premier"},
      {second, "embed-two", "Second"},
      {first, "embed-one", "Troisième"}};
  nlohmann::json expected = nlohmann::json::array();
  std::string ids;
  for (const auto& [owner, name, title] : games) {
    const std::string id = stack.create_game(owner, title);
    stack.approve(id);
    // Joins the game ids with commas for the in filter below.
    ids += (ids.empty() ? "" : ",") + id;
    const std::string path = owner.id + "/" + id + "/cover.png";
    stack.sql("insert into public.game_images (game_id, image_type, storage_path)"
              " values ($1, 'cover', $2)",
              {id, path});
    // The expected row nests the game object and, inside it, the profile object, as the select
    // asks.
    expected.push_back({{"storage_path", path},
                        {"games", {{"title", title}, {"profiles", {{"display_name", name}}}}}});
  }
  // The reply is ordered by storage_path, so the expected array is sorted the same way before
  // comparing.
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a["storage_path"] < b["storage_path"]; });
  const std::string listed =
      "/rest/v1/game_images?select=storage_path,games(title,profiles(display_name))"
      "&game_id=in.(" + ids + ")&order=storage_path.asc";
  EXPECT_EQ(rest("GET", listed, anon_headers()).json(), expected);
  // Offset 1 with limit 2 over three rows must give the last two, each still holding its own
  // nested objects.
  const Reply further = rest("GET", listed + "&limit=2&offset=1", anon_headers());
  EXPECT_EQ(further.json(),
            nlohmann::json(std::vector<nlohmann::json>(expected.begin() + 1, expected.end())));
}

// Every operator of the query language, plain and negated, against rows whose answers differ.
TEST(Rows, EachFilterOperatorSelectsItsRows) {
  Stack& stack = Stack::get();
  const Account author = stack.sign_up("filterer");
  struct Seeded {
    const char* title;
    const char* published_at;
    const char* website_url;  // null when empty
    bool featured;
  };
  // Only Un has a URL and is featured. The publication times are a day apart with Deux in the
  // middle, so each comparison operator splits the rows differently.
  const Seeded games[] = {{"Un", "2026-01-01T12:00:00Z", "https://un.example", true},
                          {"Deux", "2026-01-02T12:00:00Z", "", false},
                          {"Trois", "2026-01-03T12:00:00Z", "", false}};
  for (const Seeded& game : games) {
    const std::string id = stack.create_game(author, game.title);
    stack.approve(id);
    // nullif turns an empty URL into null, which the is.null and is.not_null cases rely on.
    stack.sql(
        "update public.games set published_at = $2::timestamptz, website_url = nullif($3, ''),"
        " featured = $4::boolean where id = $1",
        {id, game.published_at, game.website_url, game.featured ? "true" : "false"});
  }
  struct Case {
    const char* filter;
    std::vector<std::string> titles;  // in title order
  };
  // Expected titles follow title order, Deux, Trois, Un. like is case-sensitive with * as
  // wildcard, so like.d* finds nothing while ilike.d* finds Deux. Trois is the only title without
  // a u.
  const Case cases[] = {
      {"published_at=eq.2026-01-02T12:00:00Z", {"Deux"}},
      {"published_at=neq.2026-01-02T12:00:00Z", {"Trois", "Un"}},
      {"published_at=gt.2026-01-02T12:00:00Z", {"Trois"}},
      {"published_at=gte.2026-01-02T12:00:00Z", {"Deux", "Trois"}},
      {"published_at=lt.2026-01-02T12:00:00Z", {"Un"}},
      {"published_at=lte.2026-01-02T12:00:00Z", {"Deux", "Un"}},
      {"published_at=not.gt.2026-01-02T12:00:00Z", {"Deux", "Un"}},
      {"title=like.*eu*", {"Deux"}},
      {"title=like.d*", {}},
      {"title=ilike.d*", {"Deux"}},
      {"title=not.ilike.*u*", {"Trois"}},
      {"website_url=is.null", {"Deux", "Trois"}},
      {"website_url=is.not_null", {"Un"}},
      {"website_url=not.is.null", {"Un"}},
      {"featured=is.true", {"Un"}},
      {"featured=is.false", {"Deux", "Trois"}},
      {"featured=not.is.true", {"Deux", "Trois"}},
      {"title=in.(Un,Trois)", {"Trois", "Un"}},
      {"title=not.in.(Un)", {"Deux", "Trois"}},
      {"title=not.in.()", {"Deux", "Trois", "Un"}},
  };
  for (const Case& c : cases) {
    // Each filter is appended to a query limited to this author's games, so rows made by other
    // tests never count.
    const Reply reply = rest(
        "GET",
        "/rest/v1/games?select=title&order=title.asc&developer_id=eq." + author.id + "&" + c.filter,
        anon_headers());
    ASSERT_EQ(reply.status, 200) << c.filter << ": " << reply.text;
    EXPECT_EQ(titles(reply), c.titles) << c.filter;
  }
}

TEST(Rows, WritesAnswerAsAskedAndRefusedWritesStoreNothing) {
  Stack& stack = Stack::get();
  const Account author = stack.sign_up("writer");
  const std::string game = stack.create_game(author);
  // Every file of a game lies in its own folder.
  const std::string folder = author.id + "/" + game + "/";
  const std::string images =
      "select count(*) from public.game_images where game_id = '" + game + "'";

  // Without a Prefer header, the insert answers 201 with an empty body.
  const Reply minimal =
      rest("POST", "/rest/v1/game_images", user_headers(author),
           R"({"game_id":")" + game + R"(","image_type":"icon","storage_path":")" + folder +
               R"(p-1.png"})");
  EXPECT_EQ(minimal.status, 201);
  EXPECT_TRUE(minimal.text.empty());
  // The columns parameter names the keys to read from each object of the array, inserting two
  // screenshots in one request. With the icon above, the game has three images.
  const Reply bulk =
      rest("POST",
           "/rest/v1/"
           "game_images?columns=%22game_id%22%2C%22image_type%22%2C%22storage_path%22%2C%22sort_"
           "order%22",
           user_headers(author),
           R"([{"game_id":")" + game + R"(","image_type":"screenshot","storage_path":")" + folder +
               R"(p-2.png","sort_order":1},)"
               R"({"game_id":")" +
               game + R"(","image_type":"screenshot","storage_path":")" + folder +
               R"(p-3.png","sort_order":2}])");
  EXPECT_EQ(bulk.status, 201) << bulk.text;
  EXPECT_EQ(stack.sql(images)[0][0], "3");

  // Each bad body must be refused with its status and code. The count after the loop stays three,
  // so the batch with one bad row of two stored neither row.
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* code;
  } cases[] = {
      {"malformed JSON", R"({"game_id":)", 400, "PGRST102"},
      {"not an object", "42", 400, "PGRST102"},
      {"unknown column", R"({"game_id":")" + game + R"(","nope":1})", 400, "PGRST204"},
      {"check constraint",
       R"({"game_id":")" + game + R"(","image_type":"poster","storage_path":")" + folder + R"(p"})",
       400, "23514"},
      {"wrong type",
       R"({"game_id":")" + game + R"(","image_type":"icon","storage_path":")" + folder +
           R"(p","sort_order":"first"})",
       400, "22P02"},
      {"one bad row of two",
       R"([{"game_id":")" + game + R"(","image_type":"icon","storage_path":")" + folder +
           R"(p"},{"game_id":")" + game + R"(","image_type":"poster","storage_path":")" + folder +
           R"(p"}])",
       400, "23514"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = rest("POST", "/rest/v1/game_images", user_headers(author), c.body);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    EXPECT_EQ(reply.json()["code"], c.code) << reply.text;
  }
  EXPECT_EQ(stack.sql(images)[0][0], "3");

  // A unique column answers 409.
  const std::string video =
      R"({"game_id":")" + game + R"(","storage_path":")" + folder + R"(v-1.mp4"})";
  // Posting the same video body again answers 409, with the code of the unique constraint it
  // breaks.
  EXPECT_EQ(rest("POST", "/rest/v1/game_videos", user_headers(author), video).status, 201);
  const Reply duplicate = rest("POST", "/rest/v1/game_videos", user_headers(author), video);
  EXPECT_EQ(duplicate.status, 409);
  EXPECT_EQ(duplicate.json()["code"], "23505");

  // Visitors record usage events of approved games without being able to read them back.
  const std::string event = R"({"game_id":")" + game + R"(","event_type":"view"})";
  // Before approval, a visitor's event is refused with 401. After stack.approve, the same body is
  // accepted.
  const Reply early = rest("POST", "/rest/v1/game_events", anon_headers(), event);
  EXPECT_EQ(early.status, 401) << early.text;
  EXPECT_EQ(early.json()["code"], "42501");
  stack.approve(game);
  EXPECT_EQ(rest("POST", "/rest/v1/game_events", anon_headers(), event).status, 201);
  // The author reads the event back, while a visitor's read is refused with 401.
  EXPECT_EQ(
      rest("GET", "/rest/v1/game_events?select=event_type&game_id=eq." + game, user_headers(author))
          .json(),
      nlohmann::json::parse(R"([{"event_type":"view"}])"));
  EXPECT_EQ(rest("GET", "/rest/v1/game_events?select=event_type&game_id=eq." + game, anon_headers())
                .status,
            401);
  // An upsert merges into the row with the same primary key.
  const Account editor = stack.sign_up("editor");
  stack.make_admin(editor);
  // Takes an existing image id so the upsert below collides on the primary key.
  const std::string picture =
      stack.sql("select id from public.game_images where game_id = $1 limit 1", {game})[0][0];
  // With merge-duplicates, the administrator posts a row whose id already exists. The row is
  // updated in place with the new alt_text, the answer is 201, and the image count stays three.
  const Reply merged = rest("POST", "/rest/v1/game_images",
                            with(user_headers(editor), "Prefer", "resolution=merge-duplicates"),
                            R"({"id":")" + picture + R"(","game_id":")" + game +
                                R"(","image_type":"icon","storage_path":")" + folder +
                                R"(p-1.png","alt_text":"Revu"})");
  EXPECT_EQ(merged.status, 201) << merged.text;
  EXPECT_EQ(stack.sql("select alt_text from public.game_images where id = $1", {picture})[0][0],
            "Revu");
  EXPECT_EQ(stack.sql("select count(*) from public.game_images where game_id = $1", {game})[0][0],
            "3");

  // Deleting is the administrators': for a creator the rules leave no row to delete.
  EXPECT_EQ(rest("DELETE", "/rest/v1/games?id=eq." + game, user_headers(author)).status, 204);
  // The creator's delete answered 204, yet the game remains: the rules leave no row for the
  // creator to delete, so nothing is removed and no error is raised.
  EXPECT_EQ(stack.sql("select count(*) from public.games where id = $1", {game})[0][0], "1");
  const Account admin = stack.sign_up("remover");
  stack.make_admin(admin);
  // The administrator's delete, with return=representation and select=title, answers 200 with the
  // one removed row, and the game is gone.
  const Reply removed = rest("DELETE", "/rest/v1/games?id=eq." + game + "&select=title",
                             with(user_headers(admin), "Prefer", "return=representation"));
  EXPECT_EQ(removed.status, 200) << removed.text;
  EXPECT_EQ(removed.json().size(), 1u);
  EXPECT_EQ(stack.sql("select count(*) from public.games where id = $1", {game})[0][0], "0");
  // A visitor inserts no game.
  EXPECT_EQ(rest("POST", "/rest/v1/games", anon_headers(),
                 R"({"title":"x","slug":"x","developer_id":")" + author.id + "\"}")
                .status,
            401);
}

TEST(Cors, PreflightsAndAnswersCarryWhatBrowsersNeed) {
  Stack& stack = Stack::get();
  // The preflight asks for a PATCH to a resumable upload path with the upload headers a client
  // sends. It must answer 204 with a wildcard origin.
  const Reply preflight =
      stack.send("OPTIONS", "/storage/v1/upload/resumable/abc",
                 {{"Origin", "http://127.0.0.1:8100"},
                  {"Access-Control-Request-Method", "PATCH"},
                  {"Access-Control-Request-Headers", "authorization,upload-offset,x-retry-count"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  // Methods and headers are checked by substring search in the allow lists, so order and spacing
  // there do not matter, but case does.
  for (const char* method : {"GET", "POST", "PATCH", "PUT", "DELETE", "HEAD"}) {
    EXPECT_NE(preflight.header("Access-Control-Allow-Methods").find(method), std::string::npos)
        << method;
  }
  for (const char* header :
       {"apikey", "authorization", "content-type", "x-client-info", "x-supabase-api-version",
        "accept-profile", "content-profile", "prefer", "x-upsert", "cache-control", "x-retry-count",
        "tus-resumable", "upload-length", "upload-metadata", "upload-offset"}) {
    EXPECT_NE(preflight.header("Access-Control-Allow-Headers").find(header), std::string::npos)
        << header;
  }
  // Errors too, or the browser hides them behind "Failed to fetch".
  for (const std::string& path :
       {std::string("/rest/v1/games?select=id"), std::string("/rest/v1/nothing"),
        std::string("/auth/v1/user"), std::string("/elsewhere")}) {
    // A success, an unknown table, an auth path and an unknown path must each carry the wildcard
    // origin and expose the headers the client reads, such as Content-Range and Upload-Offset.
    const Reply reply =
        stack.send("GET", path, with(anon_headers(), "Origin", "http://127.0.0.1:8100"));
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << path;
    for (const char* exposed : {"Content-Range", "Location", "Upload-Offset", "Upload-Length",
                                "X-Supabase-Api-Version", "Retry-After"}) {
      EXPECT_NE(reply.header("Access-Control-Expose-Headers").find(exposed), std::string::npos)
          << path << exposed;
    }
  }
  // Without an Origin header, the unknown path still answers 404.
  EXPECT_EQ(stack.send("GET", "/elsewhere", anon_headers()).status, 404);
}

}  // namespace
}  // namespace kivora::backend::testing
