// The public studio directory follows profiles and games inside the transaction that changes
// them: one scenario, one step per line, each with the entries expected afterwards.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pg.h"

namespace kivora::dbtest {
namespace {

// C and D are developers, and the seed makes M an admin. g1 and g2 belong to C, and g3 belongs to
// D.
const std::map<std::string, std::string> kIds = {
    {"C", "c0000000-0000-4000-8000-00000000000c"},  {"D", "d0000000-0000-4000-8000-00000000000d"},
    {"M", "e0000000-0000-4000-8000-00000000000e"},  {"g1", "c1000000-0000-4000-8000-000000000001"},
    {"g2", "c2000000-0000-4000-8000-000000000002"}, {"g3", "d3000000-0000-4000-8000-000000000003"},
};

// C has two pending games, g1 with two videos; D has one pending game; M moderates.
const char* kSeed = R"sql(
insert into auth.users (id, email, raw_user_meta_data) values
  ('{C}', 'c@kivora.test', '{"display_name":"Chloé","studio_name":"Studio C"}'),
  ('{D}', 'd@kivora.test', '{"display_name":"David","studio_name":"Studio D"}'),
  ('{M}', 'm@kivora.test', '{}');
update public.profiles set role = 'admin' where id = '{M}';
insert into public.games (id, developer_id, title, slug) values
  ('{g1}', '{C}', 'Premier', 'premier-000001'),
  ('{g2}', '{C}', 'Second', 'second-000002'),
  ('{g3}', '{D}', 'Troisième', 'troisieme-000003');
insert into public.game_videos (game_id, storage_path) values
  ('{g1}', '{C}/{g1}/trailer-0-1.mp4'), ('{g1}', '{C}/{g1}/trailer-1-1.mp4');
)sql";

// Owner steps run on the database owner's connection. Admin and CreatorC steps run through the API
// connection, with M's or C's id as the token subject.
enum class As { Admin, CreatorC, Owner };

struct Step {
  const char* what;
  As as;
  const char* sql;
  // The latest release is written in UTC to the minute, or as '-' when it is null, exactly as
  // entry builds it.
  const char* studio_c;  // "none", or "<published_games> <latest_release> <studio_name>"
  const char* studio_d;
};

// One case per line.
// clang-format off
const Step kSteps[] = {
    {"profiles without approved games have no entry", As::Owner, "select 1",
     "none", "none"},
    {"first approval creates the entry", As::Admin,
     "update games set status = 'approved', published_at = '2026-11-23 10:00Z' where id = '{g1}'",
     "1 2026-11-23 10:00 Studio C", "none"},
    {"second approval counts both and keeps the latest release", As::Admin,
     "update games set status = 'approved', published_at = '2026-11-24 09:30Z' where id = '{g2}'",
     "2 2026-11-24 09:30 Studio C", "none"},
    {"refusing one game recounts", As::Admin,
     "update games set status = 'rejected', rejection_reason = 'Build absent', published_at = null where id = '{g2}'",
     "1 2026-11-23 10:00 Studio C", "none"},
    {"a profile edit refreshes the entry", As::CreatorC,
     "update profiles set studio_name = 'Atelier C' where id = '{C}'",
     "1 2026-11-23 10:00 Atelier C", "none"},
    {"featuring leaves the count alone", As::Admin,
     "update games set featured = true where id = '{g1}'",
     "1 2026-11-23 10:00 Atelier C", "none"},
    {"refusing the last approved game deletes the entry", As::Admin,
     "update games set status = 'rejected', rejection_reason = 'Contenu', published_at = null where id = '{g1}'",
     "none", "none"},
    {"approving again takes the new publication time", As::Admin,
     "update games set status = 'approved', rejection_reason = null, published_at = '2026-11-25 08:00Z' where id = '{g1}'",
     "1 2026-11-25 08:00 Atelier C", "none"},
    {"moving a game to another developer recounts both", As::Owner,
     "update games set developer_id = '{D}' where id = '{g1}'",
     "none", "1 2026-11-25 08:00 Studio D"},
    {"deleting a game recounts its developer", As::Admin,
     "delete from games where id = '{g1}'",
     "none", "none"},
    {"approving D's other game recreates the entry", As::Admin,
     "update games set status = 'approved', published_at = '2026-11-26 12:00Z' where id = '{g3}'",
     "none", "1 2026-11-26 12:00 Studio D"},
    {"deleting the account deletes its entry", As::Owner,
     "delete from auth.users where id = '{D}'",
     "none", "none"},
};
// clang-format on

std::string entry(Connection& owner, const std::string& id) {
  // The outer coalesce yields "none" when the profile has no row in public_studios. The inner one
  // keeps a null latest_release from nulling the whole line. The id is pasted into the SQL text,
  // so it must be one of the ids from kIds.
  return owner.value(
      "select coalesce((select published_games || ' ' ||"
      " coalesce(to_char(latest_release at time zone 'UTC', 'YYYY-MM-DD HH24:MI'), '-') || ' ' ||"
      " studio_name from public_studios where id = '" +
      id + "'), 'none')");
}

TEST(DirectorySync, EntriesFollowApprovalsProfileEditsMovesAndDeletions) {
  Cluster::create_database("directory_sync");
  // Applied twice, so the directory must still follow changes after the scripts run a second time.
  Cluster::apply("directory_sync", /*twice=*/true);
  Connection owner(Cluster::conninfo("directory_sync"));
  // Logs in as authenticator, the role that the API steps switch away from.
  Connection api(Cluster::conninfo("directory_sync", "authenticator"));
  ASSERT_TRUE(owner.run(fill(kSeed, kIds)).ok);

  // Steps depend on one another: "refusing one game recounts" expects 1 only because the two steps
  // before it approved both g1 and g2.
  for (const Step& step : kSteps) {
    std::string sql = fill(step.sql, kIds);
    Outcome outcome;
    if (step.as == As::Owner) {
      outcome = owner.run(sql);
    } else {
      // Committed, unlike run_as: each step builds on the previous one.
      std::string user = kIds.at(step.as == As::Admin ? "M" : "C");
      // sub carries the acting user's id; the role claim is authenticated for both M and C.
      std::string claims = R"({"sub":")" + user + R"(","role":"authenticated"})";
      // set local, and set_config with true, last only until the transaction ends. So begin must
      // come first, and the role and claims are gone before the next step.
      api.run("begin; set local role authenticated; select set_config('request.jwt.claims', '" +
              claims + "', true)");
      outcome = api.run(sql);
      // A failed statement aborts the transaction, so it can only be rolled back.
      api.run(outcome.ok ? "commit" : "rollback");
    }
    // rows > 0 catches an update or delete that matched nothing, which would leave the entries
    // unchanged without any error; "select 1" returns one row. The test stops here, since later
    // steps assume this one took effect.
    ASSERT_TRUE(outcome.ok && outcome.rows > 0) << step.what << ": " << outcome.describe();
    // Both entries are checked after every step: moving g1 must empty C's entry and fill D's in
    // the same step.
    EXPECT_EQ(entry(owner, kIds.at("C")), step.studio_c) << step.what;
    EXPECT_EQ(entry(owner, kIds.at("D")), step.studio_d) << step.what;
  }

  // The deleted game took its videos along; the account its profile and games.
  EXPECT_EQ(owner.value("select count(*) from game_videos"), "0");
  // g3 was the only game D still had, so this checks that deleting the account removed its games.
  EXPECT_EQ(owner.value("select count(*) from games where developer_id = '" + kIds.at("D") + "'"),
            "0");
}

}  // namespace
}  // namespace kivora::dbtest
