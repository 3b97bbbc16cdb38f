// Limits the database puts on what the API roles add, and the buckets behind them, which the API
// roles can neither read, reset nor spend for someone else. Every case runs as the API would run
// a request, from the client address it passes, in its own rolled-back transaction.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pg.h"

namespace kivora::dbtest {
namespace {

const std::map<std::string, std::string> kIds = {
    {"A", "a0000000-0000-4000-8000-0000000000a1"},
    {"B", "b0000000-0000-4000-8000-0000000000b1"},
    {"G", "a2000000-0000-4000-8000-0000000000a2"},
};

const char* kSeed = R"sql(
insert into auth.users (id, email) values ('{A}', 'a@kivora.test'), ('{B}', 'b@kivora.test');
insert into public.games (id, developer_id, title, slug, status, published_at)
  values ('{G}', '{A}', 'Jeu', 'jeu-limite-000001', 'approved', now());
)sql";

enum class Expect { Allowed, Refused, Limited };

struct Case {
  bool visitor;  // else creator A
  const char* attempt;
  const char* sql;
  Expect expect;
};

// `batches` statements of `size` usage events each.
std::string events(int batches, int size) {
  return "do $$ begin for i in 1.." + std::to_string(batches) +
         " loop insert into game_events (game_id, event_type) select '{G}', 'view' "
         "from generate_series(1, " +
         std::to_string(size) + "); end loop; end $$";
}

// `count` games of creator A, `per_statement` at a time, their slugs starting with `slug`.
std::string games(int count, int per_statement, const std::string& slug = "limite") {
  return "do $$ begin for i in 0.." + std::to_string(count / per_statement - 1) +
         " loop insert into games (developer_id, title, slug) select '{A}', 'Jeu', "
         "'" +
         slug + "-' || i || '-' || n from generate_series(1, " + std::to_string(per_statement) +
         ") n; end loop; end $$";
}

TEST(Limits, ApiRolesSpendOnlyTheirOwnTokens) {
  Cluster::create_database("limits");
  Cluster::apply("limits", /*twice=*/false);
  Connection owner(Cluster::conninfo("limits"));
  Outcome seeded = owner.run(fill(kSeed, kIds));
  ASSERT_TRUE(seeded.ok) << "seeding failed: " << seeded.describe();

  const std::string e600 = events(30, 20);
  const std::string e620 = events(31, 20);
  const std::string e120 = events(6, 20);
  const std::string e140 = events(7, 20);
  const std::string g10 = games(10, 10);
  const std::string g11 = games(11, 11);
  const std::string g10_then_1 = games(10, 5) + "; " + games(1, 1, "encore");
  const Case cases[] = {
      {true, "reset the buckets", "delete from limits.buckets", Expect::Refused},
      {false, "read the buckets", "select * from limits.buckets", Expect::Refused},
      {false, "spend another account's tokens",
       "select limits.take('usage_events_per_account', '{B}', 120, '1 minute', 120)",
       Expect::Refused},
      {false, "forget the buckets", "select limits.forget_full_buckets()", Expect::Refused},
      {false, "read the address the API passed", "select private.request_address()",
       Expect::Refused},
      {true, "600 usage events in a minute from one address", e600.c_str(), Expect::Allowed},
      {true, "620 usage events in a minute from one address", e620.c_str(), Expect::Limited},
      {false, "120 usage events in a minute from one account", e120.c_str(), Expect::Allowed},
      {false, "140 usage events in a minute from one account", e140.c_str(), Expect::Limited},
      {false, "ten games in a day", g10.c_str(), Expect::Allowed},
      {false, "eleven games at once", g11.c_str(), Expect::Limited},
      {false, "ten games, then one more", g10_then_1.c_str(), Expect::Limited},
  };

  Connection api(Cluster::conninfo("limits", "authenticator"));
  for (const Case& c : cases) {
    const Caller caller = c.visitor ? Caller{"anon", ""} : Caller{"authenticated", kIds.at("A")};
    const std::string sql =
        "select set_config('request.headers', '{\"x-forwarded-for\":\"10.30.0.1\"}', true); " +
        fill(c.sql, kIds);
    const Outcome outcome = run_as(api, caller, sql);
    switch (c.expect) {
      case Expect::Allowed:
        EXPECT_TRUE(outcome.ok) << c.attempt << ": " << outcome.describe();
        break;
      case Expect::Refused:
        EXPECT_EQ(outcome.sqlstate, "42501") << c.attempt << ": " << outcome.describe();
        break;
      case Expect::Limited:
        EXPECT_EQ(outcome.sqlstate, "PGRST") << c.attempt << ": " << outcome.describe();
        EXPECT_NE(outcome.message.find("\"over_request_rate_limit\""), std::string::npos)
            << c.attempt;
        break;
    }
  }
  // The database's owner seeds and moderates without limits.
  EXPECT_TRUE(owner.run(fill(games(30, 30), kIds)).ok);
}

}  // namespace
}  // namespace kivora::dbtest
